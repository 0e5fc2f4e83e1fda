/*
 * Builds the answers that handlers and the router return: factories fill a Response, and the
 * header and cookie methods append to it and return it so calls can be chained. Nothing is sent
 * here; the server's write() later copies status, headers and body out. The free functions prepare
 * file names for download headers.
 */
#include "backend/http/response.hpp"
#include "backend/core/json_exact.hpp"

#include <fmt/format.h>

namespace tavrin::http {

std::string dump_json(const nlohmann::ordered_json& value) {
    return core::dump_json_exact(value);
}

Response Response::json(const nlohmann::ordered_json& value, int status) {
    Response r;
    r.status = status;
    r.body = dump_json(value);
    return r;
}

// The body stays empty here: Router::run calls the stored function after finish_success and dumps
// its result into body.
Response Response::after_commit(int status, std::function<nlohmann::ordered_json()> value) {
    Response r;
    r.status = status;
    r.complete = std::move(value);
    return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Response Response::no_content(int status) {
    Response r;
    r.status = status;
    // With body and content type both empty, the server's write() sets no Content-Type header.
    r.content_type.clear();
    return r;
}

Response Response::error(int status, const nlohmann::ordered_json& detail) {
    return json(nlohmann::ordered_json{{"detail", detail}}, status);
}

Response& Response::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

namespace {
std::string cookie_attrs(const CookieOptions& o) {
    std::string s;
    if (o.max_age) s += fmt::format("; Max-Age={}", *o.max_age);
    s += "; Path=" + o.path;
    if (o.http_only) s += "; HttpOnly";
    if (!o.same_site.empty()) s += "; SameSite=" + o.same_site;
    if (o.secure) s += "; Secure";
    return s;
}
}  // namespace

Response& Response::set_cookie(const std::string& name, const std::string& value, const CookieOptions& opts) {
    return header("Set-Cookie", name + "=" + value + cookie_attrs(opts));
}

Response& Response::delete_cookie(const std::string& name, const CookieOptions& opts) {
    // The copy keeps the caller's path, which must equal the one the cookie was set with, or the
    // browser keeps the old cookie.
    CookieOptions o = opts;
    o.max_age = 0;
    return header("Set-Cookie", name + "=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT" + cookie_attrs(o));
}

std::string clean_filename(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (std::string_view("/\\?%*:|\"<>").find(c) != std::string_view::npos) c = '_';
    return out;
}

std::string content_disposition(const std::string& kind, const std::string& filename) {
    bool ascii = true;
    // Bytes are read unsigned so that UTF-8 bytes compare as 0x80 and above. "é.txt" holds C3 A9,
    // so it takes the encoded form filename*=utf-8''%C3%A9.txt.
    for (unsigned char c : filename)
        if (c >= 0x80 || c < 0x20) ascii = false;
    if (ascii) return fmt::format("{}; filename=\"{}\"", kind, filename);
    std::string enc;
    for (unsigned char c : filename) {
        if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos)
            enc.push_back(static_cast<char>(c));
        else
            enc += fmt::format("%{:02X}", c);
    }
    return fmt::format("{}; filename*=utf-8''{}", kind, enc);
}

}  // namespace tavrin::http
