// Sessions and guards, driven through a router without a server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/access/sessions.hpp"

using namespace tavrin;
using namespace tavrin::access;
using json = nlohmann::ordered_json;

namespace {

// Offers one route for each kind of guard, all with the same handler. It answers with the user
// name from the session, so a 200 also shows that the handler can reach the session. The two names
// in the /welders permission are both required, not either one.
http::Router guarded_router() {
    http::Router r;
    install_guards(r);
    auto ok = [](http::Request& rq) { return http::Response::json({{"user", require_session(rq).username}}); };
    r.add("GET", "/login", http::Guard::login(), ok);
    r.add("GET", "/admin", http::Guard::admin(), ok);
    r.add("GET", "/roles", http::Guard::role({"admin", "editor"}), ok);
    r.add("GET", "/approve", http::Guard::permission_("documents.approve"), ok);
    r.add("GET", "/welders", http::Guard::permission_("welders.edit,welders.delete"), ok);
    return r;
}

// Without a token no Cookie header is sent at all, while an empty token sends the cookie with an
// empty value. The table below tests both.
http::Response call(const http::Router& r, const std::string& path, const std::optional<std::string>& token) {
    http::Request rq;
    rq.method = "GET";
    rq.path = path;
    if (token) rq.headers.emplace("Cookie", std::string("tavrin_session=") + *token);
    return r.dispatch(rq);
}

}  // namespace

TEST(Permissions, WildcardsAndExactNames) {
    // A wildcard needs the ".*" ending: "documents" alone grants nothing below it, while "x.*"
    // also covers "x" itself. Names are compared with case, and an empty list grants nothing.
    struct Case {
        std::vector<std::string> perms;
        std::string required;
        bool granted;
    } cases[] = {
        {{"documents.*"}, "documents.approve", true}, {{"documents.*"}, "welders.edit", false},
        {{"*"}, "users.manage", true},                {{"documents"}, "documents.create", false},
        {{"welders.edit"}, "welders.edit", true},     {{"Welders.edit"}, "welders.edit", false},
        {{}, "documents.create", false},              {{"x.*"}, "x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_permission(c.perms, c.required), c.granted) << c.required;
}

TEST(Guards, EveryFailureHasItsStatusAndDetail) {
    auto r = guarded_router();
    auto viewer = create_session(1, "v", "Viewer", false, std::string("viewer"), {});
    auto welder_editor = create_session(2, "w", "W", false, std::string("editor"), {"welders.edit"});
    // This session has the admin role without the flag and the next one the flag without the role,
    // so the table can tell which of the two a guard looks at.
    auto role_admin = create_session(3, "ra", "RA", false, std::string("admin"), {});
    auto flag_admin = create_session(4, "fa", "FA", true, std::string("viewer"), {});
    auto no_role = create_session(5, "n", "N", false, std::nullopt, {});
    auto docs = create_session(6, "d", "D", false, std::string("custom"), {"documents.*"});

    // The /admin route goes by the flag alone, while /approve lets either the role or the flag
    // pass. When several permissions are missing, the first in the list is named: docs lacks both
    // for /welders and is told about welders.edit.
    struct Case {
        std::string path;
        std::optional<std::string> token;
        int status;
        std::string detail;
    } cases[] = {
        {"/login", std::nullopt, 401, "Not authenticated"},
        {"/login", std::string(""), 401, "Not authenticated"},
        {"/login", std::string("0123456789abcdef0123456789abcdef"), 401, "Session expired"},
        {"/admin", role_admin, 403, "Admin access required"},
        {"/admin", flag_admin, 200, ""},
        {"/roles", viewer, 403, "Insufficient permissions. Required role: admin, editor"},
        {"/roles", no_role, 200, ""},  // no role and no flag: effectively an editor
        {"/approve", viewer, 403, "Missing permission: documents.approve"},
        {"/approve", role_admin, 200, ""},
        {"/approve", flag_admin, 200, ""},
        {"/approve", docs, 200, ""},
        {"/approve", no_role, 403, "Missing permission: documents.approve"},
        {"/welders", welder_editor, 403, "Missing permission: welders.delete"},
        {"/welders", docs, 403, "Missing permission: welders.edit"},
    };
    for (const auto& c : cases) {
        auto res = call(r, c.path, c.token);
        EXPECT_EQ(res.status, c.status) << c.path << " " << res.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(json::parse(res.body)["detail"], c.detail) << c.path;
        }
    }
}

TEST(Sessions, TokensLifetimeRefreshAndRemoval) {
    double now = 1'000'000;
    // The clock reads the local variable by reference, so changing it moves time without waiting.
    set_clock([&] { return now; });
    auto token = create_session(10, "u", "U", false, std::string("editor"), {"welders.edit"});
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Written without dashes, a UUID has its version digit at index 12, after the groups of 8 and
    // 4 digits.
    EXPECT_EQ(token[12], '4');  // a version-4 UUID

    // A session of exactly 86400 seconds is still valid; one second more ends it.
    now += 86400;
    EXPECT_TRUE(get_session(token));
    now += 1;
    // Counted before the lookup, because it is the failed lookup that removes the expired entry.
    auto before = session_count();
    EXPECT_FALSE(get_session(token));
    EXPECT_EQ(session_count(), before - 1);  // the expired entry is gone
    // Takes back 86400 + 1, so the sessions below start again at the first time.
    now -= 86401;

    auto r = guarded_router();
    // Two sessions of user 11 show that removal by user ends each of them, and the viewer shows
    // that other users keep theirs.
    auto editor = create_session(11, "e", "E", false, std::string("editor"), {"welders.edit"});
    auto other = create_session(11, "e", "E", false, std::string("editor"), {"welders.edit"});
    auto viewer = create_session(12, "v", "V", false, std::string("viewer"), {});
    EXPECT_EQ(call(r, "/welders", editor).status, 403);
    // Changes the open sessions of this role in place, so the same token passes on the next call.
    // The colour is updated too; sessions of other roles stay as they were.
    refresh_permissions_for_role("editor", {"welders.edit", "welders.delete"}, std::string("info"), std::string("Bearbeiter"));
    EXPECT_EQ(call(r, "/welders", editor).status, 200);
    EXPECT_EQ(get_session(editor)->role_color, std::optional<std::string>("info"));
    EXPECT_EQ(get_session(viewer)->permissions.size(), 0u);

    delete_sessions_for_user(11);
    EXPECT_FALSE(get_session(editor));
    EXPECT_FALSE(get_session(other));
    EXPECT_TRUE(get_session(viewer));
    delete_session(viewer);
    // An unknown token is ignored.
    delete_session("unknown");
    EXPECT_FALSE(get_session(viewer));
    // The clock refers to a local variable, so it must be reset before the test returns. An ASSERT
    // that left early would skip this line and affect later tests.
    reset_clock();
}

// Logins, checks and role refreshes from many threads at once. Run under ThreadSanitizer with
// cmake -DTAVRIN_TSAN=ON to prove the store free of data races.
TEST(Sessions, ConcurrentLoginsChecksAndRefreshes) {
    auto r = guarded_router();
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                auto token = create_session(100 + t, "u", "U", false, std::string("editor"), {"welders.edit"});
                // Even rounds ask /login, which any live session passes. Odd rounds need both
                // welder permissions and pass only if a refresh to "welders.*" came after the
                // session was made, so their result may go either way.
                auto res = call(r, i % 2 ? "/welders" : "/login", token);
                (res.status == 200 ? ok : refused)++;
                // Each thread has its own user id and deletes after its check, so it cannot end a
                // session that another thread is about to use.
                if (i % 50 == 0) delete_sessions_for_user(100 + t);
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 300; ++i)
            refresh_permissions_for_role("editor", i % 2 ? std::vector<std::string>{"welders.*"}
                                                         : std::vector<std::string>{"welders.edit"});
    });
    for (auto& th : threads) th.join();
    // Every call is counted once, 2400 in all. At least the 150 even rounds of each of the 8
    // threads must have passed, which makes 1200.
    EXPECT_EQ(ok + refused, 8 * 300);
    EXPECT_GE(ok.load(), 8 * 150);  // every /login check passes
}
