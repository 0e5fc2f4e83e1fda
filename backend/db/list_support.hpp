#pragma once
// Tables derived from a list's rows and kept by triggers in the same transaction as every write
// (whoever writes: this program, an import, a restored file, an outside tool), so that a list's
// search and counts cost what the answer holds, not what the table holds:
//  - "<table>_search_grams": every three-character window of the search columns, ASCII letters in
//    lower case, with the row's id. A containment search first intersects the windows of its
//    text, then checks the usual LIKE rule on those candidates only.
//  - "list_counts": rows by status (and type), and the row total, per table.
// Names of tables and columns are the caller's constants, never outside input.
#include <optional>
#include <string>
#include <vector>

#include "backend/db/connection.hpp"

namespace tavrin::db {

class Session;

// Values longer than this many characters are not split into windows; their rows are always
// candidates (and then checked by LIKE), so nothing is ever missed.
inline constexpr int kSearchWindowPositions = 2000;

// Creates the windows table and its triggers; fills it when it is new or its triggers changed
// (an older database, a different set of search columns). Runs inside init_db's transaction.
void ensure_search_grams(Session& s, const std::string& table, const std::vector<std::string>& columns);

// Creates the counters of the table and their triggers; recounts when new or changed.
void ensure_list_counts(Session& s, const std::string& table, const std::vector<std::string>& columns);

// The windows a search text is sure to contain: from each run between LIKE wildcards of at least
// three characters. Empty when there are none (short texts, invalid UTF-8): the caller scans.
std::vector<std::string> search_windows(const std::string& text);

// "SELECT doc FROM <table>_search_grams WHERE gram = ? INTERSECT ..." with its parameters: the ids
// of every row that can match (a superset of the LIKE result). Nullopt when the text has no window.
struct CandidateQuery {
    std::string sql;
    Params params;
};
std::optional<CandidateQuery> search_candidates(const std::string& table, const std::string& text);

// Counts kept by ensure_list_counts: (column, value) -> n, with column "*" for the total. Nullopt
// when the table has no counters (yet).
struct CountRow {
    std::string column;
    nlohmann::ordered_json value;
    int64_t n = 0;
};
std::optional<std::vector<CountRow>> list_counts(Session& s, const std::string& table);

}  // namespace tavrin::db
