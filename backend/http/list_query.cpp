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
        // instead of searching again. A read-only request reuses the set an earlier one gathered
        // on this connection while nothing has been written since (paging through one search).
        auto& conn = session->connection();
        const auto key = table + '\n' + q.search;
        db::Connection::IdSet ids = session->writes() ? nullptr : conn.reusable_ids(key);
        if (!ids) {
            ids = std::make_shared<const std::vector<int64_t>>(
                db::search_match_ids(*session, table, q.search, clause.sql, clause.params));
            if (!session->writes()) conn.keep_reusable_ids(key, ids);
        }
        matches = static_cast<int64_t>(ids->size());
        search_slot = conn.keep_id_set(ids);
        if (*matches < kFewMatches) {
            // A few drive the query (by id, from a list padded to 16, 32, ... 512 places, so
            // that only six statement texts arise): sorting them costs less than walking the sort index past
            // them.
            size_t marks = 16;
            while (marks < ids->size()) marks *= 2;
            std::vector<json> values(ids->begin(), ids->end());
            values.resize(marks);  // NULL matches nothing
            std::vector<std::string> list(marks, "?");
            search_ids = fmt::format("{}", fmt::join(list, ", "));
            add(fmt::format("id IN ({})", search_ids), std::move(values));
            search_ids.clear();
            few_matches = true;
        } else {
            // Many: the sort index is walked and each entry tested against the set, stopping
            // after the page; only the page's wide rows are read.
            add(fmt::format("in_id_set({}, id)", *search_slot));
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
    if (search_at && clauses.size() == 1 && search_slot && !few_matches)
        return fmt::format("SELECT id_set_size({}) AS n", *search_slot);
    if (search_at && clauses.size() == 1 && !search_slot)
        return fmt::format("SELECT count({}id) AS n FROM ({})", search_may_repeat ? "DISTINCT " : "", search_ids);
    return fmt::format("SELECT count(*) AS n FROM {}{}", table, where());
}

}  // namespace tavrin::http
