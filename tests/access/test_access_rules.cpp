// Access rules decided in handlers, table-driven over real HTTP: status words, the last
// administrator, login throttling.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;

namespace {

// Creates the account through the given admin client and logs in on a new client, so requests on
// the returned client act as that user. Both checks are EXPECT, so a refused creation or login is
// reported here but the client is still returned, without a session.
test::Client user(test::TestServer& s, test::Client& admin, const std::string& name, const std::string& role) {
    auto r = admin.post("/api/auth/users",
                        {{"username", name}, {"display_name", name}, {"password", "long-password-123"}, {"role", role}});
    EXPECT_EQ(r.status, 201) << r.body;
    auto c = s.client();
    EXPECT_EQ(c.post("/api/auth/login", {{"username", name}, {"password", "long-password-123"}}).status, 200);
    return c;
}

// Takes the id from a creation response. A body without an id gives 0 instead of an exception, so
// the test goes on and its later requests address record 0.
long long id_of(const test::HttpResult& r) {
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json_body().value("id", 0LL);
}

}  // namespace

TEST(AccessRules, StatusWordsWeighTheSameHoweverTheyAreWritten) {
    test::TestServer server;
    auto admin = server.admin();
    auto editor = user(server, admin, "ed", "editor");  // may edit and review, not approve
    auto viewer = user(server, admin, "vi", "viewer");
    // The rows hold pointers to the clients above, which must outlive the table. An empty detail
    // means that no error text is compared for that row.
    struct Case {
        test::Client* who;
        std::string status;
        int expect;
        std::string detail;
    } cases[] = {
        {&editor, "approved", 403, "Missing permission: documents.approve"},
        {&editor, "Approved", 403, "Missing permission: documents.approve"},
        {&editor, " approved ", 403, "Missing permission: documents.approve"},
        {&editor, "APPROVED\t", 403, "Missing permission: documents.approve"},
        {&editor, "Reviewed", 200, ""},
        {&editor, "created", 200, ""},
        {&viewer, " REVIEWED", 403, "Missing permission: documents.edit"},
        {&admin, "Approved", 200, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets a new record, Q-1 to Q-8, because an approval freezes a record and would
        // spoil a row that shared it.
        auto id = id_of(admin.post("/api/wpqr", {{"wpqr_nr", "Q-" + std::to_string(++n)}, {"standard", "ISO"}}));
        auto r = c.who->put("/api/wpqr/" + std::to_string(id), {{"status", c.status}});
        EXPECT_EQ(r.status, c.expect) << "'" << c.status << "' " << r.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.json_body()["detail"], c.detail) << c.status;
        }
    }
    // Stored as sent ("Approved"), the record is frozen like an approved one.
    auto id = id_of(admin.post("/api/wpqr", {{"wpqr_nr", "Q-frozen"}, {"standard", "ISO"}}));
    ASSERT_EQ(admin.put("/api/wpqr/" + std::to_string(id), {{"status", "Approved"}}).status, 200);
    // The editor may not approve, yet the answer is 200: "approved " equals the stored "Approved"
    // once case and spaces are ignored, so no new approval is asked for. The manufacturer sent
    // along is dropped without an error, which only the null in the reply shows.
    auto r = editor.put("/api/wpqr/" + std::to_string(id), {{"manufacturer", "changed"}, {"status", "approved "}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json_body()["manufacturer"].is_null());
    // A pWPS counts as approved for the WPQR that refers to it, however the word is stored.
    auto pwps = id_of(admin.post("/api/wps", {{"wps_nr", "P-1"}, {"document_type", "pwps"}}));
    ASSERT_EQ(admin.put("/api/wps/" + std::to_string(pwps), {{"status", "approved"}}).status, 200);
    // The reference is the number "P-1", not the id, and the flag is already part of the creation
    // reply.
    auto q = admin.post("/api/wpqr", {{"wpqr_nr", "Q-ref"}, {"standard", "ISO"}, {"pwps_ref", "P-1"}});
    EXPECT_TRUE(q.json_body()["pwps_approved"].get<bool>()) << q.body;
}

TEST(AccessRules, TheLastActiveAdministratorStays) {
    test::TestServer server;
    auto admin = server.admin();
    auto manager_role = admin.post("/api/roles", {{"name", "usermgr"}, {"display_name", "User manager"},
                                                  {"permissions", {"users.manage"}}});
    ASSERT_EQ(manager_role.status, 201) << manager_role.body;
    // The manager holds users.manage without being an administrator. It can therefore change the
    // first administrator while not counting as a second one.
    auto manager = user(server, admin, "um", "usermgr");
    const long long first = admin.get("/api/auth/me").json_body()["id"];
    const std::string path = "/api/auth/users/" + std::to_string(first);
    const std::string refusal = "The last active administrator cannot be deactivated or demoted";
    // The first four bodies would each take away the last administrator: by deactivation, by flag,
    // by another role, or by a null role. The other two leave the rights as they are and pass.
    // Refused rows must change nothing, since all rows use the same account.
    struct Case {
        json body;
        int expect;
    } alone[] = {
        {{{"is_active", false}}, 400},
        {{{"is_admin", false}}, 400},
        {{{"role", "editor"}}, 400},
        {{{"role", nullptr}}, 400},
        {{{"display_name", "Still the boss"}}, 200},
        {{{"role", "admin"}}, 200},
    };
    for (const auto& c : alone) {
        auto r = manager.put(path, c.body);
        EXPECT_EQ(r.status, c.expect) << c.body.dump() << " " << r.body;
        if (c.expect == 400) {
            EXPECT_EQ(r.json_body()["detail"], refusal);
        }
    }
    // Read through the administrator's own session, so this shows both that the refused changes
    // were not stored and that the session outlived them.
    auto me = admin.get("/api/auth/me").json_body();
    EXPECT_TRUE(me["is_admin"].get<bool>());
    EXPECT_TRUE(me["is_active"].get<bool>());

    // With a second active administrator either may go; then the other is the last one.
    auto second = id_of(admin.post("/api/auth/users", {{"username", "boss2"}, {"display_name", "B2"},
                                                       {"password", "long-password-123"}, {"role", "admin"}}));
    // Two administrators are active here, so demoting the first leaves one and is allowed.
    // Deactivating boss2 next would leave none.
    EXPECT_EQ(manager.put(path, {{"role", "editor"}}).status, 200);
    auto last = manager.put("/api/auth/users/" + std::to_string(second), {{"is_active", false}});
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.json_body()["detail"], refusal);
    // A deactivated administrator does not count.
    EXPECT_EQ(manager.put(path, {{"role", "admin"}, {"is_active", false}}).status, 200);
    // The first account has the admin role again but is inactive, so boss2 is still the only
    // active administrator and must keep the flag.
    EXPECT_EQ(manager.put("/api/auth/users/" + std::to_string(second), {{"is_admin", false}}).status, 400);
}

TEST(AccessRules, RepeatedLoginFailuresAreThrottledPerUserName) {
    test::TestServer server;
    auto admin = server.admin();
    auto c = server.client();
    // All attempts go through one client, so the 401 for another name further down shows that the
    // lock depends on the user name and not on the connection.
    auto attempt = [&](const std::string& name, const std::string& pw) {
        return c.post("/api/auth/login", {{"username", name}, {"password", pw}});
    };
    // The five failures themselves are still answered with 401; the lock shows from the sixth
    // attempt on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("admin", "wrong").status, 401) << i;
    auto locked = attempt("admin", "admin-password-1");  // even the right password waits
    EXPECT_EQ(locked.status, 429);
    EXPECT_FALSE(locked.header("Retry-After").empty());
    EXPECT_NE(locked.json_body()["detail"].get<std::string>().find("Too many failed login attempts"),
              std::string::npos);
    EXPECT_EQ(attempt("someone-else", "wrong").status, 401);  // other names are not affected

    // Waits for as long as the server asked, plus a margin so that the next attempt does not fall
    // on the boundary: a Retry-After of 3 means 3.2 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(locked.header("Retry-After"))) +
                                std::chrono::milliseconds(200));
    EXPECT_EQ(attempt("admin", "admin-password-1").status, 200);  // a success resets the name
    // Four failures stay one below the limit. Had the success not cleared the count, they could
    // add to the five earlier ones and bring a 429.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("admin", "wrong").status, 401) << i;
    EXPECT_EQ(attempt("admin", "admin-password-1").status, 200);
}
