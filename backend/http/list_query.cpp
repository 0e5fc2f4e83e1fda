#include "backend/http/list_query.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "backend/db/engine.hpp"
#include "backend/db/list_support.hpp"
#include "backend/http/request.hpp"
#include "backend/http/search_rule.hpp"

namespace tavrin::http {

using json = nlohmann::ordered_json;

long long ListQuery::offset() const {
    long long out = 0;
    if (__builtin_mul_overflow(page - 1, page_size, &out)) return std::numeric_limits<long long>::max();
    return out;
}

std::string ListQuery::order_by() const { return " ORDER BY " + sort_by + (descending ? " DESC" : " ASC"); }

std::string ListQuery::order_by_with_id() const {
    const char* dir = descending ? " DESC" : " ASC";
    return " ORDER BY " + sort_by + dir + ", id" + dir;
}

ListQuery ListQuery::read_page(const Request& rq, const ListRules& rules) {
    ListQuery q;
    q.page = *rq.query_int("page", 1, 1);
    q.page_size = *rq.query_int("page_size", rules.default_page_size, 1, rules.max_page_size);
    return q;
}

ListQuery ListQuery::read(const Request& rq, const ListRules& rules) {
    ListQuery q = read_page(rq, rules);
    q.folder_id = rq.query_int("folder_id");
    q.search = rq.query("search").value_or("");
    if (auto st = rq.query("status"); st && !st->empty()) q.status = *st;
    q.sort_by = rules.default_sort;
    if (auto s = rq.query("sort_by"); s && std::find(rules.sortable.begin(), rules.sortable.end(), *s) != rules.sortable.end())
        q.sort_by = *s;
    q.descending = rq.query("sort_dir").value_or("desc") == "desc";
    return q;
}

void SqlFilter::add(std::string clause, std::vector<json> values) {
    clauses.push_back(std::move(clause));
    for (auto& v : values) params.push_back(std::move(v));
}

std::string SqlFilter::where() const {
    if (clauses.empty()) return "";
    return fmt::format(" WHERE {}", fmt::join(clauses, " AND "));
}

void SqlFilter::folder(const ListQuery& q, bool root_is_zero) {
    if (!q.folder_id) return;
    if (root_is_zero && *q.folder_id == 0) add("folder_id IS NULL");
    else add("folder_id = ?", {*q.folder_id});
}

void SqlFilter::search(const ListQuery& q, const std::vector<std::string>& columns, const std::string& table,
                       db::Session* session) {
    auto clause = search_clause(columns, q.search);
    if (clause.sql.empty()) return;
    if (table.empty()) {
        add(std::move(clause.sql), std::move(clause.params));
        return;
    }
    search_at = clauses.size();
    if (session) {
        // The matches are gathered once per request, in memory: the page and the total test them
        // instead of searching again.
        auto ids = db::search_match_ids(*session, table, q.search, clause.sql, clause.params);
        matches = static_cast<int64_t>(ids.size());
        if (*matches < kFewMatches) {
            // A few drive the query: sorting them costs less than walking the sort index past
            // them. They go into this connection's own temporary table, emptied before each
            // search and when the connection returns to the pool.
            const auto set = fmt::format("temp.{}_matches", table);
            session->execute(fmt::format("CREATE TEMP TABLE IF NOT EXISTS {}_matches (id INTEGER PRIMARY KEY)", table));
            session->note_scratch(table + "_matches");
            session->execute(fmt::format("DELETE FROM {}", set));
            for (auto id : ids) session->execute(fmt::format("INSERT INTO {} (id) VALUES (?)", set), {id});
            search_ids = fmt::format("SELECT id FROM {}", set);
            add(fmt::format("id IN ({})", search_ids));
        } else {
            // Many: the sort index is walked and each entry tested against the set, stopping
            // after the page; only the page's wide rows are read.
            auto slot = session->connection().keep_id_set(std::move(ids));
            search_ids.clear();
            search_slot = slot;
            add(fmt::format("in_id_set({}, id)", slot));
        }
        return;
    }
    std::vector<json> values;
    bool few = false;
    if (auto ids = db::search_ids(table, q.search, clause.sql, clause.params, nullptr)) {
        search_ids = std::move(ids->sql);
        values = std::move(ids->params);
        few = ids->few;
        search_may_repeat = ids->exact;
    } else {
        search_ids = fmt::format("SELECT id FROM {} WHERE {}", table, clause.sql);
        values = std::move(clause.params);
    }
    // "+id": the matches are probed while the sort index is walked, instead of driving the query
    // (which would read every match's wide row to sort them).
    add(fmt::format("{}id IN ({})", few ? "" : "+", search_ids), std::move(values));
}

std::string SqlFilter::count_sql(const std::string& table) const {
    if (search_at && clauses.size() == 1 && search_slot)
        return fmt::format("SELECT id_set_size({}) AS n", *search_slot);
    if (search_at && clauses.size() == 1)
        return fmt::format("SELECT count({}id) AS n FROM ({})", search_may_repeat ? "DISTINCT " : "", search_ids);
    return fmt::format("SELECT count(*) AS n FROM {}{}", table, where());
}

}  // namespace tavrin::http
