/*
 * Gives handlers typed access to one request and owns its database work. The readers look up a raw
 * text, parse it and throw ValidationError, naming where the value came from, when it does not
 * fit; a body of the wrong media type and an engine that stays busy are HttpErrors instead. The
 * session is opened by the first call to db(), behind an engine ticket that is taken before it and
 * released after it. A request then ends through finish_success, which commits and runs the commit
 * hooks, or finish_failure, which rolls back and runs the failure hooks.
 */
#include "backend/http/request.hpp"

#include <cstdio>
#include "backend/core/json_exact.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <strings.h>

#include "backend/core/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/maintenance.hpp"

namespace tavrin::http {

using json = nlohmann::ordered_json;

// Names that differ only in case are equivalent, so "cookie" and "Cookie" find the same entry. The
// comparison stops at a zero byte.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;

std::optional<std::string> Request::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Goes through every Cookie header and returns the first pair whose name matches exactly, case
// included. Pieces that are blank or have no '=' are skipped.
std::optional<std::string> Request::cookie(const std::string& name) const {
    auto range = headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& h = it->second;
        size_t pos = 0;
        while (pos < h.size()) {
            size_t end = h.find(';', pos);
            if (end == std::string::npos) end = h.size();
            std::string part = h.substr(pos, end - pos);
            pos = end + 1;
            size_t b = part.find_first_not_of(' ');
            if (b == std::string::npos) continue;
            part = part.substr(b);
            // Split at the first '=' only, so "t=a=b" gives the name "t" and the value "a=b".
            size_t eq = part.find('=');
            if (eq == std::string::npos) continue;
            std::string key = part.substr(0, eq);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            if (key != name) continue;
            std::string value = part.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            // The size test keeps a value that is a single quote character from counting as both
            // its opening and its closing quote.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

// A name given twice answers with its first value.
std::optional<std::string> Request::query(const std::string& name) const {
    for (const auto& [k, v] : query_items)
        if (k == name) return v;
    return std::nullopt;
}

// Both bounds are inclusive and apply only to a value the client sent; def is returned unchecked.
// With a def the result is never empty, which is why ListQuery::read_page can dereference it
// directly. With le = 100, "100" passes and "101" throws less_than_equal.
std::optional<long long> Request::query_int(const std::string& name, std::optional<long long> def,
                                            std::optional<long long> ge, std::optional<long long> le) const {
    auto raw = query(name);
    if (!raw) return def;
    json loc = json::array({"query", name});
    auto v = parse_int(*raw);
    ValidationError errors;
    if (!v) {
        errors.add("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", *raw);
        throw errors;
    }
    if (ge && *v < *ge) {
        errors.add("greater_than_equal", loc, "Input should be greater than or equal to " + std::to_string(*ge), *raw,
                   json{{"ge", *ge}});
        throw errors;
    }
    if (le && *v > *le) {
        errors.add("less_than_equal", loc, "Input should be less than or equal to " + std::to_string(*le), *raw,
                   json{{"le", *le}});
        throw errors;
    }
    return v;
}

std::optional<bool> Request::query_bool(const std::string& name, std::optional<bool> def) const {
    auto raw = query(name);
    if (!raw) return def;
    // Tests whether the text could be parsed, not what it says: a parsed false is returned here
    // too.
    if (auto b = parse_bool(*raw)) return b;
    ValidationError errors;
    errors.add("bool_parsing", json::array({"query", name}), "Input should be a valid boolean, unable to interpret input",
               *raw);
    throw errors;
}

// Only a sent value is matched against the pattern; def is returned as it is.
std::string Request::query_pattern(const std::string& name, const std::string& def, const PatternValidator& v) const {
    auto raw = query(name);
    if (!raw) return def;
    if (v.matches(*raw)) return *raw;
    ValidationError errors;
    errors.add("string_pattern_mismatch", json::array({"query", name}), "String should match pattern '" + v.pattern + "'",
               *raw, json{{"pattern", v.pattern}});
    throw errors;
}

// An absent parameter reads as an empty text, so callers cannot tell the two apart.
std::string Request::path_str(const std::string& name) const {
    auto it = path_params.find(name);
    return it == path_params.end() ? std::string() : it->second;
}

long long Request::path_int(const std::string& name) const {
    auto raw = path_str(name);
    if (auto v = parse_int(raw)) return *v;
    ValidationError errors;
    errors.add("int_parsing", json::array({"path", name}),
               "Input should be a valid integer, unable to parse string as an integer", raw);
    throw errors;
}

namespace {
// application/json, with parameters (charset) or as a +json suffix type.
bool is_json_media_type(const std::string& content_type) {
    std::string type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
    size_t b = 0;
    while (b < type.size() && std::isspace(static_cast<unsigned char>(type[b]))) ++b;
    type = type.substr(b);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type == "application/json") return true;
    // Accepts types such as "application/problem+json", while "text/json" fails on the prefix.
    return type.rfind("application/", 0) == 0 && type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0;
}
}  // namespace

json Request::json_body() const {
    ValidationError errors;
    // True for an empty body as well, since all_of holds for an empty range.
    bool blank = std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); });
    // Only JSON may carry JSON: a form or text/plain post, which any web page can send without
    // asking first, never reaches a handler.
    auto type = header("Content-Type");
    // A blank body without a Content-Type gets past this to the "Field required" error below; text
    // without a Content-Type, or a blank body with a foreign one, is answered 415.
    if ((type || !blank) && !is_json_media_type(type.value_or("")))
        throw HttpError(415, "Content-Type must be application/json");
    if (blank) {
        errors.add("missing", json::array({"body"}), "Field required", nullptr);
        throw errors;
    }
    // Checked on the raw text, before any document is built from it.
    if (json_nesting_exceeds(body)) {
        errors.add("json_invalid", json::array({"body"}), "JSON decode error", json::object(),
                   json{{"error", "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"}});
        throw errors;
    }
    try {
        return core::parse_json_exact(body);
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so its handler has to come first; only it
        // carries the byte position that goes into loc.
        errors.add("json_invalid", json::array({"body", static_cast<long long>(e.byte)}), "JSON decode error",
                   json::object(), json{{"error", e.what()}});
        throw errors;
    } catch (const json::exception& e) {
        // A number beyond the range of a double (1E400).
        errors.add("json_invalid", json::array({"body"}), "JSON decode error", json::object(),
                   json{{"error", e.what()}});
        throw errors;
    }
}

// Valid JSON that is a list, a string, a number or null still fails here, with the value echoed as
// the input.
json Request::json_object() const {
    auto j = json_body();
    if (!j.is_object()) {
        ValidationError errors;
        errors.add("model_attributes_type", json::array({"body"}),
                   "Input should be a valid dictionary or object to extract fields from", j);
        throw errors;
    }
    return j;
}

SpooledFile::~SpooledFile() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);  // gone already when a handler moved it
}

std::string UploadedFile::head(size_t n) const {
    if (!spooled) return content.substr(0, n);
    std::string out(n, '\0');
    std::FILE* f = std::fopen(spooled->path.c_str(), "rb");
    if (!f) return {};
    // Cut to what was really read, so a file shorter than n gives just its own bytes.
    out.resize(std::fread(out.data(), 1, n, f));
    std::fclose(f);
    return out;
}

// The pointer refers into files and holds only while that list is unchanged; null when no upload
// has this field name.
const UploadedFile* Request::file(const std::string& field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

// A logic_error, not a ValidationError: the route's declaration is at fault, not the client's
// input.
const json& Request::input() const {
    if (!has_input_) throw std::logic_error("route " + path + " declares no body");
    return input_;
}

// Moves the document out, so call it once and last: has_input_ stays set, and a later input()
// would not throw but see the emptied value.
json Request::take_input() {
    if (!has_input_) throw std::logic_error("route " + path + " declares no body");
    return std::move(input_);
}

const UploadedFile& Request::require_file(const std::string& field) const {
    if (auto f = file(field)) return *f;
    ValidationError errors;
    errors.add("missing", json::array({"body", field}), "Field required", nullptr);
    throw errors;
}

std::optional<std::string> Request::form_value(const std::string& field) const {
    for (const auto& [k, v] : form)
        if (k == field) return v;
    return std::nullopt;
}

// Any other method counts as writing; db() passes this on when it opens the session.
bool Request::writes() const { return !(method == "GET" || method == "HEAD" || method == "OPTIONS"); }

db::Session& Request::db() {
    if (!db_) {
        // While the engine is swapped (encryption changes) requests wait for it; a swap that
        // takes longer is answered plainly instead of with a half-open engine.
        if (!engine_ticket_) engine_ticket_ = db::enter_engine(std::chrono::seconds(20));
        if (!engine_ticket_)
            throw HttpError(503, "The database is being converted. Please try again in a moment.");
        db_ = db::get_db(writes());
    }
    return *db_;
}

namespace {
// The commit already stands when these run, so a failing step is logged and the next still runs. A
// hook must not add to this list while it is being walked.
void run_commit_hooks(std::vector<std::function<void()>>& hooks) {
    for (auto& fn : hooks) {
        try {
            fn();
        } catch (const std::exception& e) {
            log::get("tavrin.http")->warn("After-commit step failed: {}", e.what());
        }
    }
    hooks.clear();
}

}  // namespace

void Request::finish_success() {
    // If the commit throws, nothing below has run: the commit hooks stay unused and the failure
    // hooks are still there for finish_failure.
    if (db_) db_->commit();
    run_commit_hooks(commit_hooks_);
    failure_hooks_.clear();
    // The session goes before the ticket, so it never outlives the request's hold on the engine.
    db_.reset();
    engine_ticket_.reset();
}

void Request::finish_failure() noexcept {
    db_.reset();  // rolls back
    engine_ticket_.reset();
    // Last registered, first undone: hooks added as A, B run as B, A. Each exception is swallowed,
    // so the remaining hooks still run and nothing escapes this noexcept function, which would end
    // the process.
    for (auto it = failure_hooks_.rbegin(); it != failure_hooks_.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
        }
    }
    failure_hooks_.clear();
    commit_hooks_.clear();
}

}  // namespace tavrin::http
