// Route matching, guards' place in the road, and the answers the router gives for faults.
#include <gtest/gtest.h>

#include <limits>

#include "backend/http/list_query.hpp"
#include "backend/http/router.hpp"

using namespace tavrin::http;
using json = nlohmann::ordered_json;

namespace {

// Passes hand-built requests straight to the router's dispatch, with no socket or server involved,
// and checks the status and JSON body that come back. The router tests pin down the order a
// request goes through: route match, guard, path parameters, declared body, handler, and then the
// hooks for success or failure. Stub handlers echo their route's label, which shows which route
// was chosen. The later tests cover the neighbouring input rules: how list parameters become
// paging, sorting and SQL conditions, and how loosely typed JSON values are coerced or refused.
Request make(const std::string& method, const std::string& path, const std::string& body = "") {
    Request rq;
    rq.method = method;
    rq.path = path;
    rq.body = body;
    // Bodiless requests carry no content type, so an empty POST is tested as a body that is
    // absent.
    if (!body.empty()) rq.headers.emplace("Content-Type", "application/json");
    return rq;
}

// The label is captured by value because the returned handler outlives this call.
Handler answer(std::string what) {
    return [what](Request& rq) {
        json params = json::object();
        for (auto& [k, v] : rq.path_params) params[k] = v;
        return Response::json({{"route", what}, {"params", params}});
    };
}

}  // namespace

TEST(Router, FixedPathsBeforeParametersAndMethodsAnswer405) {
    Router r;
    auto wps = r.scope("/api/wps");
    // If the int route took this path, "check-nr" would fail to parse and answer 422, as
    // /api/wps/abc does below.
    wps.get("/check-nr", Guard::open(), answer("check"));
    wps.get("/{wps_id:int}", Guard::open(), answer("one"));
    wps.put("/{wps_id:int}", Guard::open(), answer("put"));
    wps.get("/{wps_id:int}/pdf", Guard::open(), answer("pdf"));
    // A path parameter spans slashes, so /files/a/b/c.txt matches this single route.
    r.add("GET", "/files/{rest:path}", Guard::open(), answer("rest"));

    // An empty route means that only the status is checked. HEAD is served by the GET route, a
    // known path with an unregistered method gives 405, and a segment that fails its int type
    // gives 422 instead of 404.
    struct Case {
        std::string method, path;
        int status;
        std::string route;
    } cases[] = {
        {"GET", "/api/wps/check-nr", 200, "check"},
        {"GET", "/api/wps/12", 200, "one"},
        {"PUT", "/api/wps/12", 200, "put"},
        {"GET", "/api/wps/12/pdf", 200, "pdf"},
        {"HEAD", "/api/wps/12", 200, "one"},
        {"GET", "/files/a/b/c.txt", 200, "rest"},
        {"DELETE", "/api/wps/12", 405, ""},
        {"GET", "/api/wps/12/other", 404, ""},
        {"GET", "/api/nothing", 404, ""},
        {"GET", "/api/wps/abc", 422, ""},
    };
    for (const auto& c : cases) {
        auto rq = make(c.method, c.path);
        auto res = r.dispatch(rq);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << res.body;
        if (!c.route.empty()) {
            EXPECT_EQ(json::parse(res.body)["route"], c.route) << c.path;
        }
    }
    auto rq = make("GET", "/api/wps/abc");
    auto body = json::parse(r.dispatch(rq).body);
    EXPECT_EQ(body["detail"][0]["type"], "int_parsing");
    // The location names the part of the request first and then the parameter as declared in the
    // route pattern.
    EXPECT_EQ(body["detail"][0]["loc"], json::array({"path", "wps_id"}));
    auto rq2 = make("GET", "/api/nothing");
    EXPECT_EQ(json::parse(r.dispatch(rq2).body), json({{"detail", "Not Found"}}));
    auto rq3 = make("DELETE", "/api/wps/12");
    auto res3 = r.dispatch(rq3);
    EXPECT_EQ(json::parse(res3.body), json({{"detail", "Method Not Allowed"}}));
}

TEST(Router, GuardRunsBeforeParameterValidationAndHandlerFailuresBecomeAnswers) {
    Router r;
    std::vector<std::string> seen;
    // A checker refuses by throwing HttpError and lets the request through by returning. Recording
    // each permission also shows which routes consulted it.
    r.set_guard_checker([&](const Guard& g, Request&) {
        seen.push_back(g.permission);
        if (g.permission == "deny") throw HttpError(403, "Permission denied");
    });
    r.add("GET", "/a/{id:int}", Guard::permission_("deny"), answer("a"));
    r.add("GET", "/boom", Guard::permission_("ok"), [](Request&) -> Response { throw std::runtime_error("secret"); });
    r.add("POST", "/body", Guard::open(), [](Request& rq) { return Response::json(rq.json_object()); });

    // The id is invalid on purpose: validating parameters first would answer 422, so the 403
    // proves that the guard came first and the caller learns nothing about the path.
    auto rq = make("GET", "/a/notanint");
    auto res = r.dispatch(rq);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(json::parse(res.body)["detail"], "Permission denied");

    auto rq2 = make("GET", "/boom");
    auto res2 = r.dispatch(rq2);
    EXPECT_EQ(res2.status, 500);
    EXPECT_EQ(json::parse(res2.body)["detail"], "Internal Server Error");  // nothing of the cause leaks

    // Three different faults share status 422 and differ by type: text that does not parse, no
    // body at all, and valid JSON that is not an object.
    struct Case {
        std::string body;
        std::string type;
    } bodies[] = {{"{bad json", "json_invalid"}, {"", "missing"}, {"[1,2]", "model_attributes_type"}};
    for (const auto& c : bodies) {
        auto rq3 = make("POST", "/body", c.body);
        auto res3 = r.dispatch(rq3);
        EXPECT_EQ(res3.status, 422) << c.body;
        EXPECT_EQ(json::parse(res3.body)["detail"][0]["type"], c.type) << c.body;
    }
    // Two entries after five requests: the three posts to the open route never reached the
    // checker.
    EXPECT_EQ(seen, (std::vector<std::string>{"deny", "ok"}));
}

TEST(Router, FailureHooksRunOnlyOnFailureAndCommitHooksOnlyOnSuccess) {
    Router r;
    int failed = 0, committed = 0;
    r.add("POST", "/ok", Guard::open(), [&](Request& rq) {
        // Both routes register both hooks before their outcome is settled, so the counters show
        // which kind dispatch chose to run.
        rq.on_failure([&] { ++failed; });
        rq.after_commit([&] { ++committed; });
        return Response::json({});
    });
    r.add("POST", "/fail", Guard::open(), [&](Request& rq) -> Response {
        rq.on_failure([&] { ++failed; });
        rq.after_commit([&] { ++committed; });
        throw HttpError(409, "conflict");
    });
    auto a = make("POST", "/ok");
    r.dispatch(a);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(committed, 1);
    // The hooks were registered before the throw, so the failure hook runs while the commit
    // counter stays at 1 from the first request.
    auto b = make("POST", "/fail");
    EXPECT_EQ(r.dispatch(b).status, 409);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(committed, 1);
}

TEST(Router, DeclaredBodiesAreCheckedAfterTheGuardAndBeforeTheHandler) {
    Router r;
    // Captured by reference, so each case below can switch the guard's answer without building a
    // new router.
    bool allow = true;
    r.set_guard_checker([&](const Guard&, Request&) {
        if (!allow) throw HttpError(403, "Missing permission: x");
    });
    int handled = 0;
    // A schema takes the parsed body and either throws the collected errors or returns the value
    // that the handler reads through input().
    BodySchema needs_name{[](const json& body) {
        ValidationError errors;
        // The contains test has to come first: on a const json object, operator[] with a missing
        // key is undefined behaviour.
        if (!body.contains("name") || !body["name"].is_string())
            errors.add("missing", json::array({"body", "name"}), "Field required", body);
        if (!errors.empty()) throw errors;
        // Builds a new object from the checked field alone, which is how "extra" is dropped before
        // the handler.
        return json{{"name", body["name"]}};
    }};
    r.scope("/t").post("/{id:int}", Guard::permission_("x"), needs_name, [&](Request& rq) {
        ++handled;
        return Response::json(rq.input());
    });
    struct Case {
        bool allow;
        std::string path, body;
        int status;
    } cases[] = {
        {true, "/t/1", R"({"name": "a", "extra": 1})", 200},
        {true, "/t/1", R"({"other": 1})", 422},
        {true, "/t/1", "[1]", 422},
        {true, "/t/x", R"({"name": "a"})", 422},   // path parameter before the body
        {false, "/t/1", R"({"other": 1})", 403},   // the guard before the body
    };
    for (const auto& c : cases) {
        allow = c.allow;
        auto rq = make("POST", c.path, c.body);
        auto res = r.dispatch(rq);
        EXPECT_EQ(res.status, c.status) << c.path << " " << c.body << " " << res.body;
    }
    // Five requests were sent, and only the first passed the guard, the path and the body checks.
    EXPECT_EQ(handled, 1);
    // The last case left the guard refusing; without this reset both requests below would answer
    // 403.
    allow = true;
    auto rq = make("POST", "/t/1", R"({"name": "a", "extra": 1})");
    EXPECT_EQ(json::parse(r.dispatch(rq).body), (json{{"name", "a"}}));  // the handler sees the checked values
    auto bad = make("POST", "/t/1", R"({"other": 1})");
    EXPECT_EQ(json::parse(r.dispatch(bad).body)["detail"][0]["loc"], (json::array({"body", "name"})));
}

TEST(ListQuery, BoundsFallbacksAndFilters) {
    ListRules rules;
    rules.max_page_size = 100;
    // Column names cannot be bound as SQL parameters, so only names listed here may reach the
    // ORDER BY text.
    rules.sortable = {"wps_nr", "updated_at"};
    auto read = [&](std::vector<std::pair<std::string, std::string>> items) {
        Request rq;
        rq.query_items = std::move(items);
        return ListQuery::read(rq, rules);
    };
    // With no parameters the list starts at page 1 with 20 rows, newest update first.
    auto q = read({});
    EXPECT_EQ(q.page, 1);
    EXPECT_EQ(q.page_size, 20);
    EXPECT_EQ(q.order_by(), " ORDER BY updated_at DESC");
    EXPECT_FALSE(q.status);
    // An unknown column falls back to updated_at. The direction is case-sensitive: uppercase
    // "DESC" does not count as descending and gives ASC.
    EXPECT_EQ(read({{"sort_by", "titel"}, {"sort_dir", "DESC"}}).order_by(), " ORDER BY updated_at ASC");
    EXPECT_EQ(read({{"sort_by", "wps_nr; DROP TABLE x"}}).sort_by, "updated_at");
    EXPECT_EQ(read({{"sort_by", "wps_nr"}, {"sort_dir", "asc"}}).order_by(), " ORDER BY wps_nr ASC");
    EXPECT_FALSE(read({{"status", ""}}).status);  // the front end's "all"
    // Numbers out of range are refused, not clamped: 101 is one above the maximum set in the
    // rules, and 0 is one below the smallest page.
    for (auto bad : std::vector<std::pair<std::string, std::string>>{
             {"page", "0"}, {"page_size", "101"}, {"page_size", "0"}, {"page", "x"}, {"folder_id", "x"}})
        EXPECT_THROW(read({bad}), ValidationError) << bad.first << "=" << bad.second;

    // The plain product (page - 1) * page_size would overflow a signed 64-bit integer here, so the
    // offset stops at the largest value. In the ordinary case, page 3 of 20 rows skips (3 - 1) *
    // 20 = 40.
    q = read({{"page", "9223372036854775807"}, {"page_size", "100"}});
    EXPECT_EQ(q.offset(), std::numeric_limits<long long>::max());
    EXPECT_EQ(read({{"page", "3"}, {"page_size", "20"}}).offset(), 40);

    SqlFilter f;
    // Folder 0 stands for the root, which is matched as NULL and binds nothing. The search text is
    // wrapped in % as typed, its own % and _ included, and bound once for each column.
    q = read({{"search", "50%_a"}, {"folder_id", "0"}});
    f.folder(q);
    f.search(q, {"a", "b"});
    EXPECT_EQ(f.where(), " WHERE folder_id IS NULL AND (a LIKE ? OR b LIKE ?)");
    EXPECT_EQ(f.params, (tavrin::db::Params{"%50%_a%", "%50%_a%"}));
    SqlFilter g;
    // With root_is_zero off, 0 is an ordinary id and is bound like any other.
    g.folder(q, /*root_is_zero=*/false);
    // The explicit length keeps the zero byte, which would otherwise end the string at "a". Such a
    // search becomes the constant 0, matching no row and binding no parameter.
    g.search(read({{"search", std::string("a\0b", 3)}}), {"a"});
    EXPECT_EQ(g.where(), " WHERE folder_id = ? AND (0)");
    EXPECT_EQ(g.params, (tavrin::db::Params{0}));
}

TEST(Validation, CoercesLikeWebClientsExpect) {
    using tavrin::db::Kind;
    // A null out means the value must be refused with the given error type. Whole floats pass as
    // integers (5.0 gives 5) while 5.5 does not, and numbers are not turned into text.
    struct Case {
        json in;
        Kind kind;
        json out;     // null: refused
        std::string type;
    } cases[] = {
        {"5", Kind::Int, 5, ""},          {5.0, Kind::Int, 5, ""},
        {5.5, Kind::Int, nullptr, "int_from_float"}, {"x", Kind::Int, nullptr, "int_parsing"},
        {json::array(), Kind::Int, nullptr, "int_type"}, {true, Kind::Int, 1, ""},
        {"2.5", Kind::Float, 2.5, ""},    {"abc", Kind::Float, nullptr, "float_parsing"},
        {"yes", Kind::Bool, true, ""},    {0, Kind::Bool, false, ""},
        {"maybe", Kind::Bool, nullptr, "bool_parsing"}, {12, Kind::Text, nullptr, "string_type"},
        {"12", Kind::Text, "12", ""},     {json::object(), Kind::JsonArray, nullptr, "list_type"},
        {json::array({1}), Kind::JsonArray, json::array({1}), ""},
    };
    for (const auto& c : cases) {
        ValidationError errors;
        auto got = coerce(c.in, c.kind, json::array({"body", "f"}), errors);
        if (c.out.is_null()) {
            EXPECT_FALSE(got) << c.in;
            // Asserting stops the test here, before the next line would index an empty list.
            ASSERT_FALSE(errors.empty()) << c.in;
            EXPECT_EQ(errors.errors[0]["type"], c.type) << c.in;
        } else {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        }
    }
    // A value said to pass as it is comes back unchanged, of the same type, without an error.
    const json values[] = {"5", 5, -5, 5u, 18446744073709551615u, 5.0, true, nullptr, json::array({1}), json::object()};
    // Crosses 8 kinds with 10 values. Pairs for which coerces_as_is answers false are skipped, so
    // the test proves only that a true answer agrees with coerce.
    for (auto kind : {Kind::Int, Kind::Float, Kind::Bool, Kind::Text, Kind::DateTime, Kind::Json, Kind::JsonArray,
                      Kind::JsonObject}) {
        for (const auto& v : values) {
            if (!tavrin::http::coerces_as_is(v, kind)) continue;
            ValidationError errors;
            auto got = coerce(v, kind, json::array({"body", "f"}), errors);
            ASSERT_TRUE(got) << v << " kind " << static_cast<int>(kind);
            // Comparing the values alone would not do, since json treats 5 and 5.0 as equal; the
            // type and the dumped text show a silent conversion.
            EXPECT_EQ(got->type(), v.type()) << v;
            EXPECT_EQ(got->dump(), v.dump()) << v;
            EXPECT_TRUE(errors.empty()) << v;
        }
    }
}
