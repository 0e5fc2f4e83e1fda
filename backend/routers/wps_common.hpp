#pragma once
// Pieces the EN ISO WPS and WPQR routers share: paged list queries, required query values and the
// batch-move body.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/request.hpp"
#include "backend/http/validation.hpp"
#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/search_rule.hpp"

namespace tavrin::routers::detail {

using json = nlohmann::ordered_json;

// JSON values by content: key order inside objects does not make a change.
inline bool same_content(const json& a, const json& b) {
    if (a.is_structured() || b.is_structured()) return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
    return a == b;
}

inline std::string text_of(const json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether another row of the table already carries this document number. Table and column are
// our own constants, never outside input.
inline bool number_taken(db::Session& s, const char* table, const char* column, const std::string& nr,
                         std::optional<long long> exclude_id = std::nullopt) {
    std::string sql = std::string("SELECT id FROM ") + table + " WHERE " + column + " = ?";
    db::Params params{nr};
    if (exclude_id) {
        sql += " AND id != ?";
        params.push_back(*exclude_id);
    }
    return s.query_one(sql + " LIMIT 1", params).has_value();
}

// An audit entry for a document of the caller's transaction, by the caller's session.
inline void audit_document(http::Request& rq, const char* entity_type, long long id, const std::string& action,
                           const std::string& label, json changes = nullptr) {
    auto session = access::get_current_session(rq);
    access::AuditEntry e;
    e.entity_type = entity_type;
    e.entity_id = id;
    e.action = action;
    e.session = session.get();
    e.changes = std::move(changes);
    e.entity_label = label;
    access::log_audit(rq.db(), e);
}

// The WHERE clause of a list query, built from fixed SQL fragments and bound values only.
struct Filter {
    std::vector<std::string> clauses;
    db::Params params;
    void add(std::string clause, std::vector<json> values = {}) {
        clauses.push_back(std::move(clause));
        for (auto& v : values) params.push_back(std::move(v));
    }
    std::string where() const {
        if (clauses.empty()) return "";
        std::string out = " WHERE ";
        for (size_t i = 0; i < clauses.size(); ++i) out += (i ? " AND " : "") + clauses[i];
        return out;
    }
};

struct Paging {
    long long page = 1;
    long long page_size = 20;
    long long offset() const {
        // A page far beyond the end is an empty page, not an overflow.
        if (page - 1 > std::numeric_limits<long long>::max() / page_size) return std::numeric_limits<long long>::max();
        return (page - 1) * page_size;
    }
};

inline Paging read_paging(const http::Request& rq, long long max_page_size = 100) {
    Paging p;
    p.page = *rq.query_int("page", 1, 1);
    p.page_size = *rq.query_int("page_size", 20, 1, max_page_size);
    return p;
}

// folder_id: absent = every folder, 0 = the root only, otherwise exactly that folder.
inline void filter_folder(const http::Request& rq, Filter& f) {
    if (auto folder = rq.query_int("folder_id")) {
        if (*folder == 0) f.add("folder_id IS NULL");
        else f.add("folder_id = ?", {*folder});
    }
}

inline void filter_search(const http::Request& rq, const std::vector<std::string>& columns, Filter& f) {
    auto clause = records::search_clause(columns, rq.query("search").value_or(""));
    if (!clause.sql.empty()) f.add(clause.sql, std::move(clause.params));
}

inline std::string order_by(const http::Request& rq, const std::vector<std::string>& sortable) {
    std::string col = "updated_at";
    if (auto s = rq.query("sort_by"))
        for (const auto& c : sortable)
            if (c == *s) col = c;
    std::string dir = rq.query("sort_dir").value_or("desc") == "desc" ? "DESC" : "ASC";
    return " ORDER BY " + col + " " + dir;
}

inline std::string require_query(const http::Request& rq, const std::string& name) {
    if (auto v = rq.query(name)) return *v;
    http::ValidationError errors;
    errors.add("missing", json::array({"query", name}), "Field required", nullptr);
    throw errors;
}

// {"ids": [int, ...] (required), "folder_id": int or null (default null)}
struct BatchMove {
    std::vector<long long> ids;
    json folder_id;
};

inline BatchMove parse_batch_move(const json& body) {
    http::ValidationError errors;
    BatchMove out;
    auto ids = body.find("ids");
    if (ids == body.end()) {
        errors.add("missing", json::array({"body", "ids"}), "Field required", body);
    } else if (!ids->is_array()) {
        errors.add("list_type", json::array({"body", "ids"}), "Input should be a valid list", *ids);
    } else {
        for (size_t i = 0; i < ids->size(); ++i)
            if (auto v = http::coerce((*ids)[i], db::Kind::Int, json::array({"body", "ids", i}), errors))
                out.ids.push_back(v->get<long long>());
    }
    if (auto f = body.find("folder_id"); f != body.end() && !f->is_null()) {
        if (auto v = http::coerce(*f, db::Kind::Int, json::array({"body", "folder_id"}), errors)) out.folder_id = *v;
    }
    if (!errors.empty()) throw errors;
    return out;
}

inline std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace tavrin::routers::detail
