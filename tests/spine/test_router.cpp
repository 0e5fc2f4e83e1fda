// Route matching, guards' place in the road, and the answers the router gives for faults.
#include <gtest/gtest.h>

#include "backend/http/router.hpp"

using namespace tavrin::http;
using json = nlohmann::ordered_json;

namespace {

Request make(const std::string& method, const std::string& path, const std::string& body = "") {
    Request rq;
    rq.method = method;
    rq.path = path;
    rq.body = body;
    return rq;
}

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
    wps.get("/check-nr", Guard::open(), answer("check"));
    wps.get("/{wps_id:int}", Guard::open(), answer("one"));
    wps.put("/{wps_id:int}", Guard::open(), answer("put"));
    wps.get("/{wps_id:int}/pdf", Guard::open(), answer("pdf"));
    r.add("GET", "/files/{rest:path}", Guard::open(), answer("rest"));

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
    r.set_guard_checker([&](const Guard& g, Request&) {
        seen.push_back(g.permission);
        if (g.permission == "deny") throw HttpError(403, "Permission denied");
    });
    r.add("GET", "/a/{id:int}", Guard::permission_("deny"), answer("a"));
    r.add("GET", "/boom", Guard::permission_("ok"), [](Request&) -> Response { throw std::runtime_error("secret"); });
    r.add("POST", "/body", Guard::open(), [](Request& rq) { return Response::json(rq.json_object()); });

    auto rq = make("GET", "/a/notanint");
    auto res = r.dispatch(rq);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(json::parse(res.body)["detail"], "Permission denied");

    auto rq2 = make("GET", "/boom");
    auto res2 = r.dispatch(rq2);
    EXPECT_EQ(res2.status, 500);
    EXPECT_EQ(json::parse(res2.body)["detail"], "Internal Server Error");  // nothing of the cause leaks

    struct Case {
        std::string body;
        std::string type;
    } bodies[] = {{"{bad json", "json_invalid"}, {"", "missing"}, {"[1,2]", "model_attributes_type"}};
    for (const auto& c : bodies) {
        auto rq3 = make("POST", "/body", c.body);
        rq3.headers.emplace("Content-Type", "application/json");
        auto res3 = r.dispatch(rq3);
        EXPECT_EQ(res3.status, 422) << c.body;
        EXPECT_EQ(json::parse(res3.body)["detail"][0]["type"], c.type) << c.body;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"deny", "ok"}));
}

TEST(Router, FailureHooksRunOnlyOnFailureAndCommitHooksOnlyOnSuccess) {
    Router r;
    int failed = 0, committed = 0;
    r.add("POST", "/ok", Guard::open(), [&](Request& rq) {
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
    auto b = make("POST", "/fail");
    EXPECT_EQ(r.dispatch(b).status, 409);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(committed, 1);
}

TEST(Validation, CoercesLikeWebClientsExpect) {
    using tavrin::db::Kind;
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
            ASSERT_FALSE(errors.empty()) << c.in;
            EXPECT_EQ(errors.errors[0]["type"], c.type) << c.in;
        } else {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        }
    }
}
