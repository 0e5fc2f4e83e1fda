#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::http {

struct CookieOptions {
    std::optional<long long> max_age;
    std::string path = "/";
    bool http_only = true;
    bool secure = false;
    std::string same_site = "lax";
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(const nlohmann::ordered_json& value, int status = 200);
    static Response text(std::string body, std::string content_type, int status = 200);
    static Response no_content(int status = 204);
    static Response error(int status, const nlohmann::ordered_json& detail);
    // A JSON answer whose value is built once the request's transaction is committed, outside the
    // write lock (the router calls `complete`).
    static Response after_commit(int status, std::function<nlohmann::ordered_json()> value);
    std::function<nlohmann::ordered_json()> complete;

    Response& header(std::string name, std::string value);
    Response& set_cookie(const std::string& name, const std::string& value, const CookieOptions& opts);
    Response& delete_cookie(const std::string& name, const CookieOptions& opts);
};

// Compact JSON, UTF-8 as is; invalid UTF-8 in stored texts never fails an answer.
std::string dump_json(const nlohmann::ordered_json& value);

// A file name safe for Content-Disposition: each of / \ ? % * : | " < > becomes _.
std::string clean_filename(const std::string& name);
std::string content_disposition(const std::string& kind, const std::string& filename);

}  // namespace tavrin::http
