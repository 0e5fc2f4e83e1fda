// The merged lists (the three tables of a group as one paged, sorted, filtered list, paged by the
// database) and the dashboard statistics, both over the family descriptions.
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/list_support.hpp"
#include "backend/core/time.hpp"
#include "backend/documents/family.hpp"
#include "backend/documents/routers.hpp"
#include "backend/records/wps.hpp"

namespace tavrin::documents {

namespace {

// These names end up as text in the ORDER BY of merged_keys_query, and merged_sort_expression
// passes a name it does not know through unchanged. A name added here therefore needs a mapping
// there, unless every merged table has a column of that name.
const std::vector<std::string> kMergedSortable = {"rev", "label", "doc_nr", "status", "created_at", "updated_at"};

// A family without such a column selects the literal NULL, so the SELECT stays valid and list_item
// finds the same keys in each row.
std::string column_or_null(const std::string& column) { return column.empty() ? "NULL" : column; }

// The list columns of one table.
std::string select_columns(const DocumentFamily& f) {
    // The aliases give differently named columns one shape: whatever a family calls its number
    // column, list_item reads it as doc_nr. The kind is a literal because the row itself does not
    // tell which table it came from.
    return fmt::format(
        "SELECT '{}' AS kind, id, folder_id, {} AS status, {} AS doc_nr, {} AS rev, {} AS label, "
        "{} AS document_type, {} AS standard, created_at, updated_at FROM {}",
        f.kind, f.merged_status_sql, f.number, f.revision, f.label, column_or_null(f.document_type_column),
        column_or_null(f.standard_column), f.table->name);
}

// The count and the key query both use this one filter, so the total and the pages describe the
// same set of rows.
http::SqlFilter filters(const DocumentFamily& f, const http::ListQuery& q, db::Session* session) {
    http::SqlFilter filter;
    filter.folder(q);
    if (q.status) {
        // Compared in lower case where the stored form is the upper-case name: rows written in
        // lower case by older versions match too.
        if (f.status_stored_upper) filter.add("LOWER(status) = ?", {ascii_lower(*q.status)});
        else filter.add("status = ?", {*q.status});
    }
    filter.search(q, f.search, f.table->name, session);
    return filter;
}

// SQLite's order of values: NULL, numbers, texts (byte order), anything else.
int value_rank(const json& v) { return v.is_null() ? 0 : v.is_number() ? 1 : v.is_string() ? 2 : 3; }

// Must order values as the database does, because list_documents merges runs that SQLite has
// already sorted. Values of different rank are decided by rank alone: a NULL comes before 5, and 5
// before "1".
int compare_values(const json& a, const json& b) {
    int ra = value_rank(a), rb = value_rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 1) {
        double x = a.get<double>(), y = b.get<double>();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Byte order, not alphabetical order: "B" sorts before "a", and the text "10" before the text
    // "9".
    if (ra == 2) return a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
    return 0;
}

// One row's place in the merged order. An id is unique only within its own table, so the family
// index is needed with it to find the row again.
struct SortKey {
    json key;
    size_t family;
    int64_t id;
};

int64_t as_int(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }

// Text and null pass unchanged; another value becomes its JSON text, so a revision stored as the
// number 2 is answered as "2".
json text_or_null(const json& v) { return v.is_null() ? v : (v.is_string() ? v : json(v.dump())); }

json list_item(const json& row) {
    json item = json::object();
    item["kind"] = row["kind"];
    item["id"] = row["id"];
    item["folder_id"] = row["folder_id"];
    // Status and number are answered as text in every item: a NULL becomes "", while the revision,
    // label, type and standard below keep their null.
    item["status"] = row["status"].is_string() ? row["status"] : json("");
    item["doc_nr"] = row["doc_nr"].is_string() ? row["doc_nr"] : json("");
    item["rev"] = text_or_null(row["rev"]);
    item["label"] = text_or_null(row["label"]);
    item["document_type"] = text_or_null(row["document_type"]);
    item["standard"] = text_or_null(row["standard"]);
    // Set for every item so that the field is there in both groups; the marking in list_documents
    // runs for the Wps group only.
    item["locked_by_wpqr"] = false;
    for (const char* key : {"created_at", "updated_at"}) {
        const json& v = row[key];
        item[key] = v.is_string() ? json(core::ensure_utc(v.get<std::string>())) : v;
    }
    return item;
}

// Each table gives its first offset + page_size keys in index order; the runs are merged and the
// page's rows read by id. The cost follows the page, not the tables.
json list_documents(db::Session& s, Group group, const http::ListQuery& q) {
    auto fams = families_of(group);

    // Every table must offer offset + page_size keys, because the whole stretch up to the page's
    // end could come from one of them. With offset 40 and page size 20 each gives up to 60 keys,
    // and the page is cut from the merged result.
    int64_t total = 0;
    std::vector<SortKey> keys;
    for (size_t i = 0; i < fams.size(); ++i) {
        const auto& f = *fams[i];
        auto page = merged_keys_query(f, q, &s);
        auto n = s.query_one(page.count_sql, page.filter.params);
        total += n ? as_int((*n)["n"]) : 0;
        auto rows = s.query(page.ids_sql, page.ids_params);
        // Keys before this position are the merged runs of the earlier families, those from here
        // on are this table's run. Both parts are sorted already, which inplace_merge requires.
        size_t run_start = keys.size();
        for (auto& r : rows) {
            auto id = as_int(r["id"]);
            keys.push_back({std::move(r["k"]), i, id});
        }
        // The same order as the ORDER BY in merged_keys_query: key, then id, both in the requested
        // direction. Between tables an equal key falls to the family index, which ascends in
        // either direction. A change to one of the two orders needs the same change in the other,
        // or the merge gets unsorted input.
        auto before = [&q](const SortKey& a, const SortKey& b) {
            int c = compare_values(a.key, b.key);
            if (c != 0) return q.descending ? c > 0 : c < 0;
            if (a.family != b.family) return a.family < b.family;
            return q.descending ? a.id > b.id : a.id < b.id;
        };
        std::inplace_merge(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(run_start), keys.end(), before);
    }

    json items = json::array();
    // An offset past the last key leaves the items empty while the total is still answered. The
    // check also keeps the unsigned subtraction below from wrapping.
    if (q.offset() < static_cast<long long>(keys.size())) {
        auto first = keys.begin() + q.offset();
        // A short last page ends at the last key: with 50 keys, offset 40 and page size 20, only
        // 10 are left, so the page takes 10.
        auto last = keys.size() - static_cast<size_t>(q.offset()) > static_cast<size_t>(q.page_size)
                        ? first + q.page_size
                        : keys.end();
        std::vector<SortKey> page(first, last);
        std::vector<std::map<int64_t, json>> rows(fams.size());
        for (size_t i = 0; i < fams.size(); ++i) {
            db::Params ids;
            for (const auto& k : page)
                if (k.family == i) ids.push_back(k.id);
            if (ids.empty()) continue;
            // One placeholder for each id, so the ids are bound and not written into the SQL. A
            // table with no key on this page is not queried at all.
            std::vector<std::string> marks(ids.size(), "?");
            for (auto& r : s.query(fmt::format("{} WHERE id IN ({})", select_columns(*fams[i]), fmt::join(marks, ", ")),
                                   ids)) {
                auto id = as_int(r["id"]);
                // IN returns rows in no promised order, so they are kept by id and the loop below
                // restores the merged order.
                rows[i].emplace(id, std::move(r));
            }
        }
        for (const auto& k : page) {
            auto it = rows[k.family].find(k.id);
            if (it != rows[k.family].end()) items.push_back(list_item(it->second));
        }
    }
    // Only EN ISO rows carry a document type, so only kind "wps" can be locked.
    if (group == Group::Wps) records::mark_locked_by_wpqr(s, items, "document_type", "doc_nr");

    json out = json::object();
    out["items"] = std::move(items);
    out["total"] = total;
    out["page"] = q.page;
    out["page_size"] = q.page_size;
    return out;
}

// Group and page size are captured by value, since the handler runs long after this call has
// returned.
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
    // The four known statuses start at zero, so the answer names each of them even when no record
    // has it.
    json by_status = {{"draft", 0}, {"created", 0}, {"reviewed", 0}, {"approved", 0}};
    json by_type = json::object();
    int64_t recent = 0;
};

// Counts of other status texts stay in the total but not in by_status.
void add_status(json& by_status, const std::string& key, int64_t n) {
    // Adds instead of assigning, because several families, and several stored spellings within
    // one, can lead to the same key.
    if (by_status.contains(key)) by_status[key] = by_status[key].get<int64_t>() + n;
}

void add_family(db::Session& s, const DocumentFamily& f, const std::string& cutoff, GroupStats& st) {
    const auto& table = f.table->name;
    // The counters kept by the table's triggers; a table without them (yet) is counted from its
    // status index.
    if (auto counts = db::list_counts(s, table)) {
        // The counter rows mix three kinds: "*" carries the table's total, the others the count of
        // one value of one column. A "*" row with 5 and a status row "draft" with 3 add 5 to the
        // total and 3 to the drafts. Values whose counter has dropped to zero are skipped, so an
        // unused type is not listed.
        for (const auto& c : *counts) {
            if (c.column == "*") st.total += c.n;
            else if (c.column == "status" && c.value.is_string() && c.n > 0)
                add_status(st.by_status, f.status_api(c.value), c.n);
            else if (c.column == f.document_type_column && c.value.is_string() && c.n > 0)
                st.by_type[c.value.get<std::string>()] = c.n;
        }
    } else {
        for (const auto& row : s.query(fmt::format("SELECT status, COUNT(*) AS n FROM {} GROUP BY status", table))) {
            // The total is the sum of the groups. Rows with a NULL status form a group of their
            // own, so they count here although they have no place in by_status.
            st.total += as_int(row["n"]);
            if (row["status"].is_string()) add_status(st.by_status, f.status_api(row["status"]), as_int(row["n"]));
        }
        if (!f.document_type_column.empty()) {
            for (const auto& row : s.query(fmt::format("SELECT {0} AS t, COUNT(*) AS n FROM {1} GROUP BY {0} ORDER BY {0}",
                                                       f.document_type_column, table)))
                if (row["t"].is_string()) st.by_type[row["t"].get<std::string>()] = as_int(row["n"]);
        }
    }
    // A range of the creation index: it costs the week's rows.
    auto r = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM {} WHERE created_at >= ?", table), {cutoff});
    st.recent += r ? as_int((*r)["n"]) : 0;
}

GroupStats group_stats(db::Session& s, Group group, const std::string& cutoff) {
    GroupStats st;
    for (const auto* f : families_of(group)) {
        if (!f->guarded_stats) {
            // For a family that is not guarded an exception passes on and ends the whole
            // statistics request.
            add_family(s, *f, cutoff, st);
            continue;
        }
        // A table that cannot be queried (an older database) gives up the rest of its share; the
        // statistics still answer.
        try {
            // Counts are added to st directly, so what was counted before an exception stays in
            // the result.
            add_family(s, *f, cutoff, st);
        } catch (const std::exception& e) {
            tavrin::log::get("tavrin.stats")->warn("Statistics of {} skipped: {}", f->table->name, e.what());
        }
    }
    return st;
}

json document_stats(db::Session& s) {
    // Computed once, so both groups count their recent records from the same moment, 168 hours
    // ago.
    std::string cutoff = core::format_utc(core::Clock::now() - std::chrono::hours(24 * 7));
    auto wps = group_stats(s, Group::Wps, cutoff);
    auto wpqr = group_stats(s, Group::Wpqr, cutoff);
    json out = json::object();
    out["wps"] = {{"total", wps.total}, {"by_status", wps.by_status}, {"by_type", wps.by_type}, {"recent_week", wps.recent}};
    out["wpqr"] = {{"total", wpqr.total}, {"by_status", wpqr.by_status}, {"recent_week", wpqr.recent}};
    return out;
}

}  // namespace

// The count runs with the filter's own parameters, the key query with ids_params, which has the
// limit as an extra last value.
PageQuery merged_keys_query(const DocumentFamily& f, const http::ListQuery& q, db::Session* session) {
    PageQuery out;
    out.filter = filters(f, q, session);
    long long wanted = 0;
    // An offset so large that the sum does not fit gets the largest limit instead of a wrapped,
    // possibly negative one; SQLite reads a negative LIMIT as no limit.
    if (__builtin_add_overflow(q.offset(), q.page_size, &wanted)) wanted = std::numeric_limits<long long>::max();
    const char* dir = q.descending ? "DESC" : "ASC";
    out.count_sql = out.filter.count_sql(f.table->name);
    // The id follows the direction of the key, which makes the order total and lets the merge in
    // list_documents rely on it.
    out.ids_sql = fmt::format("SELECT id, {0} AS k FROM {1}{2} ORDER BY {0} {3}, id {3} LIMIT ?",
                              merged_sort_expression(f, q.sort_by), f.table->name, out.filter.where(), dir);
    out.ids_params = out.filter.params;
    out.ids_params.push_back(wanted);
    return out;
}

void mount_document_lists(http::Router& router) {
    auto r = router.scope("/api/documents");
    // The two lists differ only in group and default page size; the upper limit of 200 holds for
    // both.
    r.get("/wps", http::Guard::login(), list_handler(Group::Wps, 20));
    r.get("/wpqr", http::Guard::login(), list_handler(Group::Wpqr, 200));
}

void mount_stats(http::Router& router) {
    router.scope("/api/stats").get("", http::Guard::login(),
                                   [](http::Request& rq) { return http::Response::json(document_stats(rq.db())); });
}

}  // namespace tavrin::documents
