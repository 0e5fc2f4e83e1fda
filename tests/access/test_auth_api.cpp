// Login, setup, users and roles over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;

namespace {

// Logs in on a new client and returns it. The expected status is a parameter so that refused
// logins can use the helper too; the client then comes back without a session.
test::Client login(test::TestServer& s, const std::string& user, const std::string& pw, int expect = 200) {
    auto c = s.client();
    auto r = c.post("/api/auth/login", {{"username", user}, {"password", pw}});
    EXPECT_EQ(r.status, expect) << user << " " << r.body;
    return c;
}

// Searches the raw text instead of one field, so a hash is found at any depth, also inside a list
// of users.
void expect_no_hash(const std::string& body) { EXPECT_EQ(body.find("password_hash"), std::string::npos) << body; }

}  // namespace

TEST(AuthApi, SetupLoginStatusAndLogout) {
    test::TestServer server;
    // Must exist before the first request, because the last check of this test searches the
    // collected log for the password.
    test::LogCapture logs;
    auto c = server.client();
    // No administrator is made beforehand, since setup works only while there is no account.
    auto st = c.get("/api/auth/status").json_body();
    EXPECT_TRUE(st["needs_setup"]);
    EXPECT_FALSE(st["logged_in"]);

    // The name is stored without its outer spaces, and the role sent along is ignored: the first
    // account becomes an administrator although the body says viewer.
    auto setup = c.post("/api/auth/setup", {{"username", "  chef  "}, {"display_name", " Chef "},
                                            {"password", "Geheim-Passwort-1"}, {"role", "viewer"}});
    ASSERT_EQ(setup.status, 200) << setup.body;
    expect_no_hash(setup.body);
    EXPECT_EQ(setup.json_body()["user"]["username"], "chef");
    EXPECT_EQ(setup.json_body()["user"]["role"], "admin");
    EXPECT_EQ(setup.json_body()["message"], "Login successful");
    auto cookie = setup.header("Set-Cookie");
    for (auto attr : {"HttpOnly", "SameSite=lax", "Max-Age=86400", "Path=/"})
        EXPECT_NE(cookie.find(attr), std::string::npos) << cookie;
    // A browser would hold back a Secure cookie over plain HTTP. Without a Domain attribute the
    // cookie returns only to the host that set it.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    EXPECT_EQ(cookie.find("Domain"), std::string::npos);

    // The same client is logged in now without a login call, so setup itself opened the session.
    st = c.get("/api/auth/status").json_body();
    EXPECT_FALSE(st["needs_setup"]);
    EXPECT_TRUE(st["logged_in"]);
    EXPECT_EQ(st["permissions"], json::array({"*"}));
    EXPECT_EQ(st["role_color"], "danger");

    auto again = server.client().post("/api/auth/setup", {{"username", "x"}, {"display_name", "x"}, {"password", "y"}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json_body()["detail"], "Setup already completed");

    // Only the creation trims the name. Login compares it as sent, so outer spaces or a different
    // case do not match "chef".
    login(server, " chef ", "Geheim-Passwort-1", 401);
    login(server, "Chef", "Geheim-Passwort-1", 401);
    auto bad = server.client().post("/api/auth/login", {{"username", "chef"}, {"password", "wrong"}});
    EXPECT_EQ(bad.json_body()["detail"], "Invalid username or password");
    // A missing password is a malformed request and gives 422, not a failed login with 401.
    EXPECT_EQ(server.client().post("/api/auth/login", {{"username", "chef"}}).status, 422);

    EXPECT_EQ(c.get("/api/auth/me").json_body()["username"], "chef");
    auto out = c.post("/api/auth/logout", json::object());
    EXPECT_EQ(out.json_body()["message"], "Logged out");
    // Max-Age=0 makes the browser drop the cookie at once. Logging out without a session succeeds
    // as well.
    EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(server.client().post("/api/auth/logout", json::object()).status, 200);

    auto anon = server.client();
    EXPECT_EQ(anon.get("/api/roles").json_body()["detail"], "Not authenticated");
    EXPECT_EQ(anon.get("/api/auth/me").status, 401);
    EXPECT_EQ(logs.text().find("Geheim-Passwort-1"), std::string::npos);
}

TEST(AuthApi, UsersRolesAndSessionConsequences) {
    test::TestServer server;
    auto admin = server.admin();
    // Returns the whole reply, so the calls below can check refusals as well as created accounts.
    // The steps of this test build on each other: "ed" is renamed, demoted, deactivated, given a
    // new password and reactivated in turn.
    auto mk = [&](json body) { return admin.post("/api/auth/users", body); };

    auto ed = mk({{"username", "ed"}, {"display_name", "Ed"}, {"password", "ed-password"}, {"role", "editor"}});
    ASSERT_EQ(ed.status, 201) << ed.body;
    expect_no_hash(ed.body);
    EXPECT_FALSE(ed.json_body()["is_admin"]);
    // The administrator flag follows from the role; the body does not send it.
    EXPECT_TRUE(mk({{"username", "boss"}, {"display_name", "B"}, {"password", "pw"}, {"role", "admin"}}).json_body()["is_admin"]);
    EXPECT_TRUE(mk({{"username", "norole"}, {"display_name", "N"}, {"password", "pw"}}).json_body()["role"].is_null());
    // The name is trimmed before the check for duplicates, so " ed " collides with "ed".
    EXPECT_EQ(mk({{"username", " ed "}, {"display_name", "x"}, {"password", "pw"}}).json_body()["detail"],
              "Username already exists");
    // bcrypt reads 72 bytes; a longer password is refused instead of silently cut.
    EXPECT_EQ(mk({{"username", "long"}, {"display_name", "L"}, {"password", std::string(73, 'x')}}).status, 422);
    // A role name that matches no role is accepted. The user can log in but has an empty
    // permission list, as checked below.
    mk({{"username", "ghost"}, {"display_name", "G"}, {"password", "pw"}, {"role", "nonexistent"}});

    auto users = admin.get("/api/auth/users");
    expect_no_hash(users.body);
    // admin, ed, boss, norole and ghost. The two refused requests left no account behind.
    EXPECT_EQ(users.json_body().size(), 5u);
    int ed_id = ed.json_body()["id"];

    auto editor = login(server, "ed", "ed-password");
    EXPECT_EQ(editor.get("/api/auth/users").json_body()["detail"], "Missing permission: users.manage");
    auto ghost = login(server, "ghost", "pw");
    EXPECT_EQ(ghost.get("/api/auth/status").json_body()["permissions"], json::array());

    // Display name only: sessions stay. Role change: sessions end.
    admin.put("/api/auth/users/" + std::to_string(ed_id), {{"display_name", "Edward"}});
    EXPECT_EQ(editor.get("/api/auth/me").status, 200);
    // The role wins over the flag when both are sent: viewer with is_admin true stays without
    // administrator rights.
    auto upd = admin.put("/api/auth/users/" + std::to_string(ed_id), {{"role", "viewer"}, {"is_admin", true}});
    EXPECT_FALSE(upd.json_body()["is_admin"]);
    // The client still sends its old cookie, so the answer is "Session expired" and not "Not
    // authenticated". The user has to log in again to work under the new role.
    EXPECT_EQ(editor.get("/api/auth/me").json_body()["detail"], "Session expired");
    // For a display name null is an invalid value, not a request to leave the name alone.
    EXPECT_EQ(admin.put("/api/auth/users/" + std::to_string(ed_id), {{"display_name", nullptr}}).status, 422);
    EXPECT_EQ(admin.put("/api/auth/users/999", {{"display_name", "x"}}).json_body()["detail"], "User not found");

    // Deactivated: 403 with the right password, 401 with a wrong one, status not logged in.
    auto viewer = login(server, "ed", "ed-password");
    admin.put("/api/auth/users/" + std::to_string(ed_id), {{"is_active", false}});
    EXPECT_EQ(viewer.get("/api/auth/me").json_body()["detail"], "Session expired");
    EXPECT_EQ(login(server, "ed", "ed-password", 403).get("/api/auth/status").json_body()["logged_in"], false);
    login(server, "ed", "wrong", 401);
    // The password can be reset while the account is inactive. It is put to use only after the
    // next step reactivates the account.
    auto reset = admin.post("/api/auth/users/" + std::to_string(ed_id) + "/reset-password", {{"new_password", "neu-pw"}});
    EXPECT_EQ(reset.json_body()["message"], "Password reset successfully");
    admin.put("/api/auth/users/" + std::to_string(ed_id), {{"is_active", true}, {"role", "editor"}});
    auto ed2 = login(server, "ed", "neu-pw");

    // Roles: list order, create, invalid permissions, admin protection, refresh of live sessions.
    auto roles = admin.get("/api/roles").json_body();
    // ASSERT, because the next lines read the first three entries by index.
    ASSERT_GE(roles.size(), 3u);
    EXPECT_EQ(roles[0]["name"], "admin");
    EXPECT_EQ(roles[1]["name"], "editor");
    EXPECT_EQ(roles[2]["name"], "viewer");
    auto perms = admin.get("/api/roles/permissions").json_body();
    // Adding or removing a permission means changing this number.
    EXPECT_EQ(perms["all"].size(), 14u);
    // The role name is trimmed and put in lower case. A wildcard passes even when its prefix
    // belongs to no known permission, while an unknown full name is refused, as shown below.
    auto made = admin.post("/api/roles", {{"name", "  QA Team  "}, {"display_name", "QA"}, {"permissions", {"documents.*", "backup.manage", "anything.*"}}});
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json_body()["name"], "qa team");
    EXPECT_EQ(admin.post("/api/roles", {{"name", "qa team"}, {"display_name", "x"}}).json_body()["detail"],
              "Role name already exists");
    // The single "*" is valid, so the message lists only the other two, in the order they were
    // sent.
    EXPECT_EQ(admin.post("/api/roles", {{"name", "x"}, {"display_name", "x"}, {"permissions", {"documents.publish", "*", "y"}}})
                  .json_body()["detail"],
              "Invalid permissions: ['documents.publish', 'y']");
    int admin_role = roles[0]["id"], editor_role = roles[1]["id"], viewer_role = roles[2]["id"];
    // The colour of the admin role may change, but a request that carries permissions is refused
    // even when they are just the wildcard.
    EXPECT_EQ(admin.put("/api/roles/" + std::to_string(admin_role), {{"color", "primary"}}).status, 200);
    EXPECT_EQ(admin.put("/api/roles/" + std::to_string(admin_role), {{"permissions", {"*"}}}).json_body()["detail"],
              "Cannot modify admin role permissions");
    EXPECT_EQ(ed2.get("/api/auth/users").status, 403);
    // A null description leaves the stored text in place, which the check of the editor row
    // confirms.
    admin.put("/api/roles/" + std::to_string(editor_role), {{"permissions", {"users.manage"}}, {"description", nullptr}});
    EXPECT_EQ(ed2.get("/api/auth/users").status, 200);  // next request, no new login
    auto editor_row = admin.get("/api/roles").json_body()[1];
    EXPECT_EQ(editor_row["description"], "Can create and edit documents, welders, and qualifications");

    EXPECT_EQ(admin.del("/api/roles/" + std::to_string(viewer_role)).json_body()["detail"], "Cannot delete system roles");
    int qa = made.json_body()["id"];
    // The role now has one user, and that alone blocks its deletion.
    mk({{"username", "qa1"}, {"display_name", "Q"}, {"password", "pw"}, {"role", "qa team"}});
    EXPECT_EQ(admin.del("/api/roles/" + std::to_string(qa)).json_body()["detail"],
              "Cannot delete role: users are still assigned to it");
    EXPECT_EQ(admin.del("/api/roles/999").json_body()["detail"], "Role not found");
}

TEST(AuthApi, UnknownUserAndWrongPasswordTakeComparableTime) {
    test::TestServer server;
    // Called only so that the account "admin" exists; the returned client is not needed.
    server.admin();
    // The client is made before the clock starts, so creating it is not measured. If an unknown
    // name were refused without any hashing, the time of the answer would tell which names exist.
    auto time_login = [&](const std::string& user) {
        auto c = server.client();
        auto t0 = std::chrono::steady_clock::now();
        c.post("/api/auth/login", {{"username", user}, {"password", "nope"}});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    time_login("nobody");  // the dummy hash is made on first use
    // The fastest of three runs each, so that a busy machine does not decide the comparison.
    double unknown = 1e9, wrong = 1e9;
    // With the warm-up call this makes four failures for "nobody" and three for "admin". Both stay
    // below the five that lock a name; a 429 among the runs would spoil the comparison.
    for (int i = 0; i < 3; ++i) {
        unknown = std::min(unknown, time_login("nobody"));
        wrong = std::min(wrong, time_login("admin"));
    }
    // Both run one bcrypt verification; neither answers in a fraction of the other's time.
    EXPECT_GT(unknown, wrong * 0.3);
    // Both directions are needed to bound the ratio. If a wrong password takes 200 ms, an unknown
    // name must take more than 60 ms and less than about 667 ms.
    EXPECT_GT(wrong, unknown * 0.3);
}
