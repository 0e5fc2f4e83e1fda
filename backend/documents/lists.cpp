// The merged lists (the three tables of a group as one paged, sorted, filtered list, paged by the
// database) and the dashboard statistics, both over the family descriptions.
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/core/time.hpp"
#include "backend/documents/family.hpp"
#include "backend/documents/routers.hpp"
#include "backend/records/wps.hpp"

namespace tavrin::documents {

namespace {

const std::vector<std::string> kMergedSortable = {"rev", "label", "doc_nr", "status", "created_at", "updated_at"};

std::string column_or_null(const std::string& column) { return column.empty() ? "NULL" : column; }

// The selection of one table with its filters; appends the bound values in order.
std::string selection(const DocumentFamily& f, const http::ListQuery& q, db::Params& params) {
    std::string sql = fmt::format(
        "SELECT '{}' AS kind, id, folder_id, {} AS status, {} AS doc_nr, {} AS rev, {} AS label, "
        "{} AS document_type, {} AS standard, created_at, updated_at FROM {}",
        f.kind, f.merged_status_sql, f.number, f.revision, f.label, column_or_null(f.document_type_column),
        column_or_null(f.standard_column), f.table->name);
    http::SqlFilter filter;
    filter.folder(q);
    if (q.status) {
        if (f.status_stored_upper) {
            // Compared in the stored form; rows written in lower case by older versions match too.
            auto st = records::wps_status_from_api(*q.status);
            filter.add("UPPER(status) = ?", {st ? records::wps_status_stored(*st) : ascii_upper(*q.status)});
        } else {
            filter.add("status = ?", {*q.status});
        }
    }
    filter.search(q, f.search);
    for (auto& p : filter.params) params.push_back(std::move(p));
    return sql + filter.where();
}

int64_t as_int(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }

json text_or_null(const json& v) { return v.is_null() ? v : (v.is_string() ? v : json(v.dump())); }

json list_item(const json& row) {
    json item = json::object();
    item["kind"] = row["kind"];
    item["id"] = row["id"];
    item["folder_id"] = row["folder_id"];
    item["status"] = row["status"].is_string() ? row["status"] : json("");
    item["doc_nr"] = row["doc_nr"].is_string() ? row["doc_nr"] : json("");
    item["rev"] = text_or_null(row["rev"]);
    item["label"] = text_or_null(row["label"]);
    item["document_type"] = text_or_null(row["document_type"]);
    item["standard"] = text_or_null(row["standard"]);
    item["locked_by_wpqr"] = false;
    for (const char* key : {"created_at", "updated_at"}) {
        const json& v = row[key];
        item[key] = v.is_string() ? json(core::_ensure_utc(v.get<std::string>())) : v;
    }
    return item;
}

json list_documents(db::Session& s, Group group, const http::ListQuery& q) {
    db::Params params;
    std::vector<std::string> parts;
    for (const auto* f : families_of(group)) parts.push_back(selection(*f, q, params));
    std::string joined = fmt::format("{}", fmt::join(parts, " UNION ALL "));

    auto count = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM ({})", joined), params);
    db::Params page_params = params;
    page_params.push_back(q.page_size);
    page_params.push_back(q.offset());
    auto rows = s.query(fmt::format("{}{} LIMIT ? OFFSET ?", joined, q.order_by()), page_params);

    json items = json::array();
    for (const auto& row : rows) items.push_back(list_item(row));
    // Only EN ISO rows carry a document type, so only kind "wps" can be locked.
    if (group == Group::Wps) records::mark_locked_by_wpqr(s, items, "document_type", "doc_nr");

    json out = json::object();
    out["items"] = std::move(items);
    out["total"] = count ? as_int((*count)["n"]) : 0;
    out["page"] = q.page;
    out["page_size"] = q.page_size;
    return out;
}

http::Handler list_handler(Group group, long long default_page_size) {
    return [group, default_page_size](http::Request& rq) {
        http::ListRules rules;
        rules.default_page_size = default_page_size;
        rules.max_page_size = 200;
        rules.sortable = kMergedSortable;
        return http::Response::json(list_documents(rq.db(), group, http::ListQuery::read(rq, rules)));
    };
}

// ---- statistics -----------------------------------------------------------------------------

struct GroupStats {
    int64_t total = 0;
    json by_status = {{"draft", 0}, {"created", 0}, {"reviewed", 0}, {"approved", 0}};
    json by_type = json::object();
    int64_t recent = 0;
};

// Counts of other status texts stay in the total but not in by_status.
void add_status(json& by_status, const std::string& key, int64_t n) {
    if (by_status.contains(key)) by_status[key] = by_status[key].get<int64_t>() + n;
}

void add_family(db::Session& s, const DocumentFamily& f, const std::string& cutoff, GroupStats& st) {
    const auto& table = f.table->name;
    auto n = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", table));
    st.total += n ? as_int((*n)["n"]) : 0;
    for (const auto& row : s.query(fmt::format("SELECT status, COUNT(*) AS n FROM {} GROUP BY status", table)))
        if (row["status"].is_string()) add_status(st.by_status, f.status_api(row["status"]), as_int(row["n"]));
    if (!f.document_type_column.empty()) {
        for (const auto& row : s.query(fmt::format("SELECT {0} AS t, COUNT(*) AS n FROM {1} GROUP BY {0} ORDER BY {0}",
                                                   f.document_type_column, table)))
            if (row["t"].is_string()) st.by_type[row["t"].get<std::string>()] = as_int(row["n"]);
    }
    auto r = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM {} WHERE created_at >= ?", table), {cutoff});
    st.recent += r ? as_int((*r)["n"]) : 0;
}

GroupStats group_stats(db::Session& s, Group group, const std::string& cutoff) {
    GroupStats st;
    for (const auto* f : families_of(group)) {
        if (!f->guarded_stats) {
            add_family(s, *f, cutoff, st);
            continue;
        }
        // A table that cannot be queried (an older database) gives up the rest of its share; the
        // statistics still answer.
        try {
            add_family(s, *f, cutoff, st);
        } catch (const std::exception& e) {
            tavrin::log::get("tavrin.stats")->warn("Statistics of {} skipped: {}", f->table->name, e.what());
        }
    }
    return st;
}

json document_stats(db::Session& s) {
    std::string cutoff = core::format_utc(core::Clock::now() - std::chrono::hours(24 * 7));
    auto wps = group_stats(s, Group::Wps, cutoff);
    auto wpqr = group_stats(s, Group::Wpqr, cutoff);
    json out = json::object();
    out["wps"] = {{"total", wps.total}, {"by_status", wps.by_status}, {"by_type", wps.by_type}, {"recent_week", wps.recent}};
    out["wpqr"] = {{"total", wpqr.total}, {"by_status", wpqr.by_status}, {"recent_week", wpqr.recent}};
    return out;
}

}  // namespace

void mount_document_lists(http::Router& router) {
    auto r = router.scope("/api/documents");
    r.get("/wps", http::Guard::login(), list_handler(Group::Wps, 20));
    r.get("/wpqr", http::Guard::login(), list_handler(Group::Wpqr, 200));
}

void mount_stats(http::Router& router) {
    router.scope("/api/stats").get("", http::Guard::login(),
                                   [](http::Request& rq) { return http::Response::json(document_stats(rq.db())); });
}

}  // namespace tavrin::documents
