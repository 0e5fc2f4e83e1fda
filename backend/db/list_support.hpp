#pragma once
// Tables derived from a list's rows and kept by triggers in the same transaction as every write
// (whoever writes: this program, an import, a restored file, an outside tool), so that a list's
// search and counts cost what the answer holds, not what the table holds:
//  - "<table>_search_windows": every three-character window of the search columns, ASCII letters
//    in lower case, with the row's id and position. A containment search joins the windows of its
//    text at their relative positions (or, with wildcards, narrows the candidates down and checks
//    the usual LIKE rule on them only).
//  - "list_counts": rows by status (and type), and the row total, per table.
// Names of tables and columns are the caller's constants, never outside input.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/db/connection.hpp"

namespace tavrin::db {

class Session;

using Trigger = std::pair<std::string, std::string>;  // name, full CREATE TRIGGER text

// Creates the triggers that are missing and replaces those whose text differs (the database keeps
// the text as written). True when any was created: what they maintain must then be rebuilt.
bool ensure_triggers(Session& s, const std::vector<Trigger>& triggers);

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

// The ids of the rows that match a search text, answered from the table's windows, and the
// parameters (the LIKE clause's at the end). `like_sql` is the plain rule over the search columns
// ("(a LIKE ? OR ...)") with its parameters; it checks the candidates where the windows alone
// do not prove a match (a text with wildcards, values too long to split). An id may come
// twice when `exact`. With a session, the rarest windows lead. Nullopt when the text has no
// window (short runs only, NUL, broken UTF-8): the caller scans.
struct SearchIds {
    std::string sql;
    Params params;
    bool exact = false;  // a text without wildcards: proven by the windows' positions
    bool few = false;    // weighed, and the leading window holds only a few thousand rows
};
std::optional<SearchIds> search_ids(const std::string& table, const std::string& text, const std::string& like_sql,
                                    const Params& like_params, Session* s = nullptr);

// Counts kept by ensure_list_counts: (column, value) -> n, with column "*" for the total. Nullopt
// when the table has no counters (yet).
struct CountRow {
    std::string column;
    nlohmann::ordered_json value;
    int64_t n = 0;
};
std::optional<std::vector<CountRow>> list_counts(Session& s, const std::string& table);

}  // namespace tavrin::db
