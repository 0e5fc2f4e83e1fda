#pragma once
// One HTTP request as the handlers see it, independent of the server library.
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/http/validation.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::http {

// An uploaded file the server wrote to disk as it arrived (its route asked for that). The file
// goes with the last copy of the request unless a handler moved it away.
struct SpooledFile {
    std::filesystem::path path;
    size_t size = 0;
    SpooledFile() = default;
    SpooledFile(const SpooledFile&) = delete;
    SpooledFile& operator=(const SpooledFile&) = delete;
    ~SpooledFile();
};

struct UploadedFile {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string content;                  // empty when spooled
    std::shared_ptr<SpooledFile> spooled;  // set when the bytes are on disk instead

    size_t size() const { return spooled ? spooled->size : content.size(); }
    // The first n bytes (fewer when the file is shorter).
    std::string head(size_t n) const;
};

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class Request {
public:
    std::string method;
    std::string path;  // percent-decoded
    std::vector<std::pair<std::string, std::string>> query_items;
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::string body;
    std::vector<UploadedFile> files;                         // multipart parts with a file name
    std::vector<std::pair<std::string, std::string>> form;   // multipart parts without one
    std::map<std::string, std::string> path_params;
    std::string remote_addr;
    std::any auth;  // what the access guard learned about the caller

    Request();
    ~Request();
    Request(Request&&) noexcept;

    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> cookie(const std::string& name) const;

    // Query values: the first occurrence of a key.
    std::optional<std::string> query(const std::string& name) const;
    // Integer query value bounded by ge/le, 422 otherwise; def when absent.
    std::optional<long long> query_int(const std::string& name, std::optional<long long> def = std::nullopt,
                                       std::optional<long long> ge = std::nullopt,
                                       std::optional<long long> le = std::nullopt) const;
    std::optional<bool> query_bool(const std::string& name, std::optional<bool> def = std::nullopt) const;
    std::string query_pattern(const std::string& name, const std::string& def, const PatternValidator& v) const;

    std::string path_str(const std::string& name) const;
    long long path_int(const std::string& name) const;  // 422 when not an integer

    // The body as JSON (422 when missing or malformed); json_object also demands an object.
    nlohmann::ordered_json json_body() const;
    nlohmann::ordered_json json_object() const;

    // The body as the route declared it, checked by the router before the handler.
    const nlohmann::ordered_json& input() const;
    // The same, handed over to a handler that consumes it (input() is empty afterwards).
    nlohmann::ordered_json take_input();
    void set_input(nlohmann::ordered_json values) {
        input_ = std::move(values);
        has_input_ = true;
    }

    const UploadedFile* file(const std::string& field) const;
    const UploadedFile& require_file(const std::string& field) const;  // 422 when absent
    std::optional<std::string> form_value(const std::string& field) const;

    // The request's database session, opened at first use.
    db::Session& db();
    bool has_db() const { return static_cast<bool>(db_); }
    bool writes() const;

    // Work tied to the outcome: files written for a request that fails are removed, files of a
    // deleted record go only once the deletion is committed.
    void on_failure(std::function<void()> fn) { failure_hooks_.push_back(std::move(fn)); }
    void after_commit(std::function<void()> fn) { commit_hooks_.push_back(std::move(fn)); }

    // Used by the router.
    void finish_success();
    void finish_failure() noexcept;

private:
    nlohmann::ordered_json input_;
    bool has_input_ = false;
    std::shared_ptr<void> engine_ticket_;  // declared before db_: returned after the session closes
    std::unique_ptr<db::Session> db_;
    std::vector<std::function<void()>> failure_hooks_;
    std::vector<std::function<void()>> commit_hooks_;
};

}  // namespace tavrin::http
