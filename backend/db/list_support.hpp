#pragma once
// Tables derived from a list's rows and kept by triggers in the same transaction as every write
// (whoever writes: this program, an import, a restored file, an outside tool), so that a list's
// search and counts cost what the answer holds, not what the table holds:
//  - "<table>_search_windows": every three-character window of the search columns (and the last
//    two characters of each value), ASCII letters in lower case, with the row's id and position. A
//    containment search joins the windows of its text at their relative positions (or, with
//    wildcards, narrows the candidates down and checks the usual LIKE rule on them only); a
//    two-character text reads the windows that begin with it.
//    A written row's windows are not written by its trigger: the row joins
//    "<table>_search_pending", and a later step writes the windows of many such rows together,
//    sorted (scattered inserts into the windows table were most of a create's time under the
//    write lock, and of the pages its commit wrote). Until then every search checks the pending
//    rows by LIKE, so the answer is exact at every commit.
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

// Writes the windows of up to `limit` pending rows (of every table with windows, the oldest first)
// and takes them off the pending list, in the session's transaction. Returns how many.
int64_t index_pending_windows(Session& s, int64_t limit);
// Whether any row waits for its windows.
bool windows_pending(Session& s);
// How many rows wait for their windows, counted up to `bound`.
int64_t pending_window_rows(Session& s, int64_t bound);

// While writers keep queueing for the write lock, the thread below leaves up to this many rows
// pending (searches check them by LIKE meanwhile) and writes their windows once the writers pause.
inline constexpr int64_t kDeferredSearchRows = 10000;

// A thread that writes pending windows shortly after their rows were committed, in short steps
// of their own. Started when the server starts and stopped before it shuts the database down.
void start_window_indexer();
void stop_window_indexer();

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

// The same answer as the ids of search_ids, gathered here: sorted, without repeats. A text
// without wildcards is proven by stepping its windows' key ranges side by side (the rarest
// leads; a range far behind is sought, not stepped), one document at a time, so no window is
// read twice and a proven document is left at once. A two-character text reads the windows
// that begin with it. Other texts run search_ids' sub-query (or, without windows, `like_sql`
// over the whole table through its narrow search index).
std::vector<int64_t> search_match_ids(Session& s, const std::string& table, const std::string& text,
                                      const std::string& like_sql, const Params& like_params);

// Counts kept by ensure_list_counts: (column, value) -> n, with column "*" for the total. Nullopt
// when the table has no counters (yet).
struct CountRow {
    std::string column;
    nlohmann::ordered_json value;
    int64_t n = 0;
};
std::optional<std::vector<CountRow>> list_counts(Session& s, const std::string& table);

}  // namespace tavrin::db
