#pragma once
// The one query of every paged list: page and page size within their bounds, the sort column
// from a fixed list (anything else falls back to the default), the direction, the search text,
// the folder and the status; and the WHERE clause built from it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::http {

class Request;

struct ListRules {
    long long default_page_size = 20;
    long long max_page_size = 100;
    std::vector<std::string> sortable;  // the columns a client may sort by
    std::string default_sort = "updated_at";
};

struct ListQuery {
    long long page = 1;
    long long page_size = 20;
    std::string sort_by = "updated_at";  // always one of the rules' sortable columns or the default
    bool descending = true;              // only the exact text "desc" sorts descending
    std::string search;                  // empty: no search
    std::optional<long long> folder_id;  // absent: every folder
    std::optional<std::string> status;   // absent: no filter (an empty text is absent)

    // Rows skipped before the page; a page far beyond the end saturates instead of overflowing.
    long long offset() const;
    // " ORDER BY <column> ASC|DESC"; the column is one of the declared ones, never client text.
    std::string order_by() const;
    // The same with the id as the tie-breaker in the same direction (stable pages).
    std::string order_by_with_id() const;

    // 422 for a page below 1 or a page size outside 1..max.
    static ListQuery read(const Request& rq, const ListRules& rules);
    // Only page and page size, for lists with a fixed order and filters of their own.
    static ListQuery read_page(const Request& rq, const ListRules& rules);
};

// The WHERE clause of a list query, from fixed SQL fragments and bound values only.
struct SqlFilter {
    std::vector<std::string> clauses;
    db::Params params;
    // The search sub-query of search() with a table, and where its clause stands: a count of the
    // search alone reads the matches' ids and nothing else.
    std::string search_ids;
    std::optional<size_t> search_at;
    bool search_may_repeat = false;  // the sub-query may give an id twice
    // With a session, the search's matches are gathered once per request: their number and the
    // slot of the connection's id set that holds them.
    std::optional<int64_t> matches;
    std::optional<int64_t> search_slot;
    bool few_matches = false;  // they drive the query, as a list of ids
    static constexpr int64_t kFewMatches = 512;  // and 512 bound values fit any SQLite build

    void add(std::string clause, std::vector<nlohmann::ordered_json> values = {});
    std::string where() const;  // "" or " WHERE a AND b"
    // "SELECT count(*) AS n FROM <table> WHERE ..." or its cheaper form for a search alone.
    std::string count_sql(const std::string& table) const;

    // folder_id: 0 means the root (no folder) when root_is_zero, otherwise exactly that folder.
    void folder(const ListQuery& q, bool root_is_zero = true);
    // The search rule of every list (search_rule.hpp). With a table, the test runs in a
    // sub-query over that table's ids, answered from the table's search windows (list_support.hpp)
    // and, where they prove nothing, checked in the index keyed by id that covers the search
    // columns; a text without three characters between wildcards scans that index. With a
    // session, the matches are gathered in memory once (list_support.hpp: search_match_ids;
    // two-character texts from the windows too) and tested by in_id_set. Never the wide rows.
    void search(const ListQuery& q, const std::vector<std::string>& columns, const std::string& table = "",
                db::Session* session = nullptr);
};

}  // namespace tavrin::http
