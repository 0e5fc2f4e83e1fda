#pragma once
// Ordered routes: the first registered route whose path and method match takes the request.
// A route declares its guard where it is registered, so no handler can forget one.
//
// Path patterns: literal segments, "{name}" or "{name:int}" for one segment (an int parameter
// that does not parse answers 422 once the route is chosen), "{name:path}" for the rest.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/request.hpp"
#include "backend/http/response.hpp"

namespace tavrin::http {

using Handler = std::function<Response(Request&)>;

struct Guard {
    enum class Kind { Public, Login, Permission, Admin, Role };
    Kind kind = Kind::Login;
    std::string permission;
    std::vector<std::string> roles;

    static Guard open() { return {Kind::Public, {}, {}}; }
    static Guard login() { return {Kind::Login, {}, {}}; }
    static Guard permission_(std::string p) { return {Kind::Permission, std::move(p), {}}; }
    static Guard admin() { return {Kind::Admin, {}, {}}; }
    static Guard role(std::vector<std::string> r) { return {Kind::Role, {}, std::move(r)}; }
};

// A declared request body: the router parses the JSON object and checks it with parse before the
// handler runs (422 with every fault, the request unchanged); the handler reads the result with
// Request::input().
struct BodySchema {
    // The body is the parser's own: it may move values out of it.
    std::function<nlohmann::ordered_json(nlohmann::ordered_json body)> parse;
};

// A declared file upload: the route takes a multipart body whose file is at most max_file_bytes
// (the handler checks that exactly, with its own message). The server stops reading a body that
// goes far beyond it, so an upload costs memory by its route's limit, not the server's.
struct Upload {
    size_t max_file_bytes;
    // The handler stores the file as it is: the server writes it to disk as it arrives
    // (UploadedFile::spooled) instead of holding it in memory.
    bool to_disk = false;
};

// Installed by the access module: throws HttpError (401/403) or records the caller in rq.auth.
using GuardChecker = std::function<void(const Guard&, Request&)>;

class Router {
public:
    class Scope {
    public:
        Scope(Router& r, std::string prefix) : router_(r), prefix_(std::move(prefix)) {}
        Scope& get(const std::string& path, Guard g, Handler h) { return add("GET", path, std::move(g), std::move(h)); }
        Scope& post(const std::string& path, Guard g, Handler h) { return add("POST", path, std::move(g), std::move(h)); }
        Scope& put(const std::string& path, Guard g, Handler h) { return add("PUT", path, std::move(g), std::move(h)); }
        Scope& patch(const std::string& path, Guard g, Handler h) { return add("PATCH", path, std::move(g), std::move(h)); }
        Scope& del(const std::string& path, Guard g, Handler h) { return add("DELETE", path, std::move(g), std::move(h)); }
        Scope& post(const std::string& path, Guard g, BodySchema b, Handler h) { return add("POST", path, std::move(g), std::move(h), std::move(b)); }
        Scope& put(const std::string& path, Guard g, BodySchema b, Handler h) { return add("PUT", path, std::move(g), std::move(h), std::move(b)); }
        Scope& patch(const std::string& path, Guard g, BodySchema b, Handler h) { return add("PATCH", path, std::move(g), std::move(h), std::move(b)); }
        Scope& post(const std::string& path, Guard g, Upload u, Handler h);
        Scope& add(const std::string& method, const std::string& path, Guard g, Handler h,
                   std::optional<BodySchema> body = std::nullopt);

    private:
        Router& router_;
        std::string prefix_;
    };

    Router();
    ~Router();

    Scope scope(const std::string& prefix) { return Scope(*this, prefix); }
    void add(const std::string& method, const std::string& pattern, Guard guard, Handler handler,
             std::optional<BodySchema> body = std::nullopt);
    void add_upload(const std::string& method, const std::string& pattern, Guard guard, Upload upload,
                    Handler handler);
    void set_guard_checker(GuardChecker checker) { checker_ = std::move(checker); }

    // The declared upload of the route a request goes to, if it declares one.
    std::optional<Upload> upload_of(const std::string& method, const std::string& path) const;

    // Routes, guards, validation and the handler; the request's transaction is committed once
    // when the handler succeeds. Never throws.
    Response dispatch(Request& rq) const;

    size_t size() const { return routes_.size(); }

private:
    struct Segment {
        enum class Type { Literal, Param, IntParam, Rest } type;
        std::string text;
    };
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<Segment> segments;
        Guard guard;
        Handler handler;
        std::optional<BodySchema> body;
        std::optional<Upload> upload;
    };
    static std::vector<Segment> compile(const std::string& pattern);
    static bool match(const Route& r, const std::vector<std::string>& parts, std::map<std::string, std::string>& out);
    const Route* find(const std::string& method, const std::string& path, std::map<std::string, std::string>& params,
                      std::vector<std::string>* allowed) const;
    Response run(const Route& route, Request& rq) const;

    std::vector<Route> routes_;
    GuardChecker checker_;
};

// Splits a path into its segments ("/a/b/" -> "a", "b", "").
std::vector<std::string> split_path(const std::string& path);

}  // namespace tavrin::http
