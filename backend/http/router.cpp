/*
 * Matches requests against the registered routes and takes each through guard, parameter check,
 * body parsing, handler and commit, turning exceptions into JSON error answers. Patterns are
 * compiled to segments at registration; dispatch splits the request path the same way, find picks
 * the route and run executes it. routes_ is read without a lock and find returns pointers into it,
 * so registration must be complete before the first request is dispatched.
 */
#include "backend/http/router.hpp"

#include <set>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/log.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/engine.hpp"

namespace tavrin::http {

using json = nlohmann::ordered_json;

// The result has at least one element: "" and "/" both give a single empty segment. Patterns and
// request paths both go through here, so a trailing slash counts as an extra empty segment on
// either side.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = path.empty() || path[0] != '/' ? 0 : 1;
    while (true) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            out.push_back(path.substr(pos));
            break;
        }
        out.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

namespace {
std::string url_encode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}
}  // namespace

Router::Router() = default;
Router::~Router() = default;

Router::Scope& Router::Scope::add(const std::string& method, const std::string& path, Guard g, Handler h,
                                  std::optional<BodySchema> body) {
    // The prefix is joined as it stands, with no slash added between it and the path.
    router_.add(method, prefix_ + path, std::move(g), std::move(h), std::move(body));
    return *this;
}

Router::Scope& Router::Scope::post(const std::string& path, Guard g, Upload u, Handler h) {
    router_.add_upload("POST", prefix_ + path, std::move(g), u, std::move(h));
    return *this;
}

std::vector<Router::Segment> Router::compile(const std::string& pattern) {
    std::vector<Segment> segs;
    for (auto& part : split_path(pattern)) {
        // The size test leaves "{}" a literal. For "{id:int}" the inner text is "id:int", the
        // colon is at 2, the name is "id" and the converter "int"; a converter other than int or
        // path gives a plain one-segment parameter.
        if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            auto inner = part.substr(1, part.size() - 2);
            auto colon = inner.find(':');
            std::string name = inner.substr(0, colon);
            std::string conv = colon == std::string::npos ? "" : inner.substr(colon + 1);
            Segment::Type t = conv == "int" ? Segment::Type::IntParam
                              : conv == "path" ? Segment::Type::Rest
                                               : Segment::Type::Param;
            segs.push_back({t, name});
        } else {
            segs.push_back({Segment::Type::Literal, part});
        }
    }
    return segs;
}

void Router::add(const std::string& method, const std::string& pattern, Guard guard, Handler handler,
                 std::optional<BodySchema> body) {
    // The order of registration decides between overlapping patterns, so a literal route such as
    // "/items/new" must be added before "/items/{id}" for the same method.
    routes_.push_back({method, pattern, compile(pattern), std::move(guard), std::move(handler), std::move(body), {}});
}

void Router::add_upload(const std::string& method, const std::string& pattern, Guard guard, Upload upload,
                        Handler handler) {
    routes_.push_back({method, pattern, compile(pattern), std::move(guard), std::move(handler), {}, upload});
}

// The server asks this before it reads a body, so neither guard nor handler has run yet. It uses
// the same find as dispatch, so the limits applied belong to the route that will handle the
// request.
std::optional<Upload> Router::upload_of(const std::string& method, const std::string& path) const {
    std::map<std::string, std::string> params;
    const Route* r = find(method, path, params, nullptr);
    return r ? r->upload : std::nullopt;
}

bool Router::match(const Route& r, const std::vector<std::string>& parts, std::map<std::string, std::string>& out) {
    out.clear();
    size_t i = 0;
    for (const auto& seg : r.segments) {
        // Takes whatever is left, even nothing: for "/files/{p:path}", "/files/a/b" gives p =
        // "a/b" and "/files" gives an empty p. Segments after this one would not be looked at.
        if (seg.type == Segment::Type::Rest) {
            std::string rest;
            for (size_t j = i; j < parts.size(); ++j) rest += (j > i ? "/" : "") + parts[j];
            out[seg.text] = rest;
            return true;
        }
        if (i >= parts.size()) return false;
        if (seg.type == Segment::Type::Literal) {
            if (parts[i] != seg.text) return false;
        } else {
            // An empty part is no value, so "/items/" does not match "/items/{id}" and can still
            // be redirected to "/items".
            if (parts[i].empty()) return false;
            out[seg.text] = parts[i];
        }
        ++i;
    }
    return i == parts.size();
}

// params is written only on success. allowed collects the methods of routes whose path fits but
// whose method does not, possibly with repeats, and means something only when the result is null.
const Router::Route* Router::find(const std::string& method, const std::string& path,
                                  std::map<std::string, std::string>& params, std::vector<std::string>* allowed) const {
    auto parts = split_path(path);
    std::map<std::string, std::string> tmp;
    for (const auto& r : routes_) {
        if (!match(r, parts, tmp)) continue;
        if (r.method == method || (method == "HEAD" && r.method == "GET")) {
            params = tmp;
            return &r;
        }
        if (allowed) allowed->push_back(r.method);
    }
    return nullptr;
}

Response Router::run(const Route& route, Request& rq) const {
    try {
        if (route.guard.kind != Guard::Kind::Public) {
            // Without a checker, a guarded route answers 500 instead of running unguarded.
            if (!checker_) throw HttpError(500, "Access control is not configured");
            checker_(route.guard, rq);
        }
        // The value is discarded; the call is made for the 422 it throws. It comes after the
        // guard, so a refused caller gets the guard's answer first.
        for (const auto& seg : route.segments)
            if (seg.type == Segment::Type::IntParam) rq.path_int(seg.text);
        if (route.body) rq.set_input(route.body->parse(rq.json_object()));
        Response res = route.handler(rq);
        // Commits before the answer is finished. An exception from here still lands in the catches
        // below, so a failed commit is not reported as success.
        rq.finish_success();
        if (res.complete) {
            res.body = dump_json(res.complete());
            res.complete = nullptr;
        }
        return res;
    } catch (const HttpError& e) {
        rq.finish_failure();
        return Response::error(e.status, e.detail);
    } catch (const ValidationError& e) {
        rq.finish_failure();
        return Response::error(422, e.errors);
    } catch (const db::NotInitialized& e) {
        rq.finish_failure();
        return Response::error(500, e.what());
    } catch (const core::DiskFull& e) {
        rq.finish_failure();
        log::get("tavrin.http")->error("No disk space for {} {}: {}", rq.method, rq.path, e.what());
        return Response::error(507, insufficient_storage().detail);
    } catch (const db::DbError& e) {
        rq.finish_failure();
        if (e.disk_full()) {
            log::get("tavrin.http")->error("No disk space for {} {}: {}", rq.method, rq.path, e.what());
            return Response::error(507, insufficient_storage().detail);
        }
        log::get("tavrin.http")->error("Unhandled error in {} {}: {}", rq.method, rq.path, e.what());
        // The client gets a fixed text; the exception's own message goes to the log.
        return Response::error(500, "Internal Server Error");
    } catch (const std::exception& e) {
        rq.finish_failure();
        log::get("tavrin.http")->error("Unhandled error in {} {}: {}", rq.method, rq.path, e.what());
        return Response::error(500, "Internal Server Error");
    } catch (...) {
        rq.finish_failure();
        log::get("tavrin.http")->error("Unhandled error in {} {}", rq.method, rq.path);
        return Response::error(500, "Internal Server Error");
    }
}

Response Router::dispatch(Request& rq) const {
    std::map<std::string, std::string> params;
    std::vector<std::string> allowed;
    if (const Route* r = find(rq.method, rq.path, params, &allowed)) {
        rq.path_params = std::move(params);
        return run(*r, rq);
    }
    if (!allowed.empty()) {
        // The set removes repeats and sorts: POST, GET, POST becomes "GET, POST".
        std::set<std::string> uniq(allowed.begin(), allowed.end());
        auto res = Response::error(405, "Method Not Allowed");
        res.header("Allow", fmt::format("{}", fmt::join(uniq, ", ")));
        return res;
    }
    // "/x/" answers a redirect to "/x" when only that exists, and the other way round.
    if (rq.path.size() > 1) {
        // "/items/" is tried as "/items" and "/items" as "/items/". The size test above keeps "/"
        // out, which would become an empty path.
        std::string alt = rq.path.back() == '/' ? rq.path.substr(0, rq.path.size() - 1) : rq.path + "/";
        std::map<std::string, std::string> p2;
        if (find(rq.method, alt, p2, nullptr)) {
            std::string location = alt;
            if (!rq.query_items.empty()) {
                location += "?";
                bool first = true;
                for (const auto& [k, v] : rq.query_items) {
                    // query_items holds decoded text, so keys and values are encoded again;
                    // otherwise an "&" inside a value would split it in two. A key that came
                    // without "=" goes out as "key=".
                    location += (first ? "" : "&") + url_encode(k) + "=" + url_encode(v);
                    first = false;
                }
            }
            // 307 makes the client repeat the request with the same method and body, which a 301
            // or 302 does not guarantee for a POST.
            Response res = Response::no_content(307);
            res.header("Location", location);
            return res;
        }
    }
    return Response::error(404, "Not Found");
}

}  // namespace tavrin::http
