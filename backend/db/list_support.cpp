#include "backend/db/list_support.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "backend/core/mutex.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/maintenance.hpp"

namespace tavrin::db {

bool ensure_triggers(Session& s, const std::vector<Trigger>& triggers) {
    bool changed = false;
    for (const auto& [name, sql] : triggers) {
        auto row = s.query_one("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {name});
        if (row && (*row)["sql"].is_string() && (*row)["sql"].get<std::string>() == sql) continue;
        if (row) s.execute(fmt::format("DROP TRIGGER \"{}\"", name));
        s.execute(sql);
        changed = true;
    }
    return changed;
}

namespace {

std::string grams_table(const std::string& table) { return table + "_search_windows"; }
std::string pending_table(const std::string& table) { return table + "_search_pending"; }

// Positions of different columns never neighbour each other.
constexpr int kColumnStride = 4096;
static_assert(kSearchWindowPositions + 1 < kColumnStride);

// One SELECT of (gram, doc, pos) per column for the rows of `table` that `where` picks: a window
// at each character but the last, so the one before it holds the value's last two characters and
// every pair of characters begins some window (a two-character search reads a key range, no rows).
std::vector<std::string> window_selects(const std::string& table, const std::vector<std::string>& columns,
                                        const std::string& where) {
    std::vector<std::string> out;
    for (size_t i = 0; i < columns.size(); ++i)
        out.push_back(fmt::format("SELECT lower(substr({0}.{1}, n, 3)) AS gram, {0}.id AS doc, {3} + n AS pos "
                                  "FROM {0}, search_positions WHERE {2} AND n < length({0}.{1})",
                                  table, columns[i], where, static_cast<int>(i) * kColumnStride));
    return out;
}

std::string too_long(const std::string& ref, const std::vector<std::string>& columns) {
    std::vector<std::string> tests;
    for (const auto& c : columns) tests.push_back(fmt::format("length({}.{}) > {}", ref, c, kSearchWindowPositions + 1));
    return fmt::format("{}", fmt::join(tests, " OR "));
}

// Inserts the windows of the rows that `where` picks, sorted, so the windows table is written in
// key order rather than at random: once per gram range for a whole set of rows.
std::string insert_windows_sql(const std::string& table, const std::vector<std::string>& columns,
                               const std::string& where) {
    auto selects = window_selects(table, columns, where);
    // A row with a value too long to split is a candidate of every search.
    selects.push_back(fmt::format("SELECT '', id, 0 FROM {0} WHERE {1} AND ({2})", table, where, too_long(table, columns)));
    return fmt::format("INSERT OR IGNORE INTO {} (gram, doc, pos) SELECT gram, doc, pos FROM ({}) ORDER BY 1, 2, 3",
                       grams_table(table), fmt::join(selects, " UNION ALL "));
}

std::string delete_windows(const std::string& table, const std::vector<std::string>& columns) {
    std::vector<std::string> grams;
    for (const auto& c : columns)
        grams.push_back(fmt::format("SELECT lower(substr(OLD.{0}, n, 3)) FROM search_positions WHERE n < length(OLD.{0})", c));
    grams.push_back("SELECT ''");
    return fmt::format("DELETE FROM {} WHERE doc = OLD.id AND gram IN ({});\n", grams_table(table),
                       fmt::join(grams, " UNION ALL "));
}

void fill_positions(Session& s) {
    s.execute("CREATE TABLE IF NOT EXISTS search_positions (n INTEGER PRIMARY KEY)");
    auto row = s.query_one("SELECT count(*) AS c, max(n) AS m FROM search_positions");
    if (row && (*row)["c"] == kSearchWindowPositions && (*row)["m"] == kSearchWindowPositions) return;
    s.execute("DELETE FROM search_positions");
    for (int n = 1; n <= kSearchWindowPositions; ++n) s.execute("INSERT INTO search_positions (n) VALUES (?)", {n});
}

std::string counted_sql(const std::string& column, const std::string& ref) {
    return fmt::format("(col = '{0}' AND value = {1}.{0})", column, ref);
}

// One character of a search text, ASCII letters in lower case; false for anything that is not
// UTF-8 (SQLite would count such bytes differently).
bool next_char(const std::string& text, size_t& i, std::string& out) {
    auto len = core::utf8_char_length(text, i);
    if (len == 0) return false;
    out.assign(text, i, len);
    auto c = static_cast<unsigned char>(text[i]);
    if (len == 1 && c >= 'A' && c <= 'Z') out[0] = static_cast<char>(c - 'A' + 'a');
    i += len;
    return true;
}

}  // namespace

namespace {

// The tables with windows, as ensure_search_grams last saw them; the catch-up step serves these.
struct WindowedTable {
    std::string table;
    std::vector<std::string> columns;
};
core::Mutex g_windowed_mu;
std::vector<WindowedTable> g_windowed GUARDED_BY(g_windowed_mu);

void remember_windowed(const std::string& table, const std::vector<std::string>& columns) {
    core::MutexLock lock(g_windowed_mu);
    for (auto& w : g_windowed)
        if (w.table == table) {
            w.columns = columns;
            return;
        }
    g_windowed.push_back({table, columns});
}

std::vector<WindowedTable> windowed_tables() {
    core::MutexLock lock(g_windowed_mu);
    return g_windowed;
}

}  // namespace

void ensure_search_grams(Session& s, const std::string& table, const std::vector<std::string>& columns) {
    auto started = std::chrono::steady_clock::now();
    fill_positions(s);
    const auto grams = grams_table(table);
    const auto pending = pending_table(table);
    bool fresh = !s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {grams}) ||
                 !s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {pending});
    s.execute(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (gram TEXT NOT NULL, doc INTEGER NOT NULL, pos INTEGER NOT NULL, "
        "PRIMARY KEY (gram, doc, pos)) WITHOUT ROWID",
        grams));
    s.execute(fmt::format("CREATE TABLE IF NOT EXISTS {} (doc INTEGER PRIMARY KEY)", pending));
    std::vector<std::string> update_of = columns;
    update_of.push_back("id");
    // A written row only joins the pending rows (one short append); its windows follow in a
    // later step, sorted together with those of other rows (index_pending_windows). The old
    // windows of a changed or deleted row go at once, so a pending row never has windows.
    const auto queue_new = fmt::format("INSERT OR IGNORE INTO {} (doc) VALUES (NEW.id);\n", pending);
    const auto unqueue_old = fmt::format("DELETE FROM {} WHERE doc = OLD.id;\n", pending);
    std::vector<Trigger> triggers = {
        {grams + "_ai", fmt::format("CREATE TRIGGER {0}_ai AFTER INSERT ON {1} BEGIN\n{2}END", grams, table, queue_new)},
        {grams + "_ad", fmt::format("CREATE TRIGGER {0}_ad AFTER DELETE ON {1} BEGIN\n{2}{3}END", grams, table,
                                    delete_windows(table, columns), unqueue_old)},
        {grams + "_au", fmt::format("CREATE TRIGGER {0}_au AFTER UPDATE OF {1} ON {2} BEGIN\n{3}{4}{5}END", grams,
                                    fmt::join(update_of, ", "), table, delete_windows(table, columns), unqueue_old,
                                    queue_new)},
    };
    bool changed = ensure_triggers(s, triggers);
    remember_windowed(table, columns);
    if (!fresh && !changed) return;
    // Every row at once, sorted before they go in.
    s.execute("DELETE FROM " + grams);
    s.execute("DELETE FROM " + pending);
    s.execute(insert_windows_sql(table, columns, "1"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::get("tavrin.db")->info("Built the search index of {} in {} ms", table, ms.count());
}

namespace {

struct NewWindow {
    std::string gram;
    int64_t doc = 0;
    int64_t pos = 0;
    bool operator<(const NewWindow& o) const {
        if (int c = gram.compare(o.gram); c != 0) return c < 0;  // byte order, as SQLite's BINARY
        return doc != o.doc ? doc < o.doc : pos < o.pos;
    }
};

// The windows of one text value exactly as window_selects computes them in SQL
// (lower(substr(v, n, 3)) for n < length(v), up to kSearchWindowPositions), here without the
// SQL engine's work per window. False for a value with NUL or broken UTF-8, where SQLite's own
// counting of characters decides.
bool text_windows(std::string_view v, int64_t doc, int64_t base, bool& too_long, std::vector<NewWindow>& out) {
    std::vector<size_t> starts;  // of each character
    starts.reserve(v.size() + 1);
    for (size_t i = 0; i < v.size();) {
        auto len = v[i] == '\0' ? 0 : core::utf8_char_length(v, i);
        if (len == 0) return false;
        starts.push_back(i);
        i += len;
    }
    const size_t chars = starts.size();
    starts.push_back(v.size());
    if (chars > static_cast<size_t>(kSearchWindowPositions) + 1) too_long = true;
    for (size_t n = 1; n < chars && n <= static_cast<size_t>(kSearchWindowPositions); ++n) {
        const size_t from = starts[n - 1], to = starts[std::min(n + 2, chars)];
        NewWindow w{std::string(v.substr(from, to - from)), doc, base + static_cast<int64_t>(n)};
        for (auto& c : w.gram)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(std::move(w));
    }
    return true;
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr); rc != SQLITE_OK) fail(rc);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() { return stmt_; }
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail(rc);
        return false;
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    [[noreturn]] void fail(int rc) { throw DbError(rc, fmt::format("search windows: {}", sqlite3_errmsg(db_))); }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Writes the windows of the first `limit` pending rows of one table; returns how many rows.
int64_t index_pending(Session& s, const WindowedTable& w, int64_t limit) {
    std::vector<std::string> values;
    for (const auto& c : w.columns) values.push_back("t." + c);
    std::vector<NewWindow> windows;
    std::vector<int64_t> by_sql;  // rows with a value that SQLite must split itself
    int64_t rows = 0, last = 0;
    // A cached statement: most steps find nothing in most tables.
    s.each(fmt::format("SELECT p.doc, {} FROM {} AS p LEFT JOIN {} AS t ON t.id = p.doc ORDER BY p.doc LIMIT ?",
                       fmt::join(values, ", "), pending_table(w.table), w.table),
           {limit}, [&](const RowView& r) {
               ++rows;
               last = r.integer(0);
               const size_t before = windows.size();
               bool too_long = false, plain = true;
               for (size_t k = 0; k < w.columns.size() && plain; ++k) {
                   const int col = static_cast<int>(k) + 1;
                   if (r.is_null(col)) continue;
                   plain = r.is_text(col) &&
                           text_windows(r.text(col), last, static_cast<int64_t>(k) * kColumnStride, too_long, windows);
               }
               if (!plain) {
                   windows.resize(before);
                   by_sql.push_back(last);
               } else if (too_long) {
                   windows.push_back({"", last, 0});
               }
           });
    if (rows == 0) return 0;
    std::sort(windows.begin(), windows.end());
    Statement insert(s.connection().handle(), fmt::format("INSERT OR IGNORE INTO {} (gram, doc, pos) VALUES (?1, ?2, ?3)", grams_table(w.table)));
    for (const auto& x : windows) {
        sqlite3_bind_text(insert.get(), 1, x.gram.data(), static_cast<int>(x.gram.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert.get(), 2, x.doc);
        sqlite3_bind_int64(insert.get(), 3, x.pos);
        insert.step();
        insert.reset();
    }
    for (auto doc : by_sql) s.execute(insert_windows_sql(w.table, w.columns, fmt::format("{}.id = ?1", w.table)), {doc});
    s.execute(fmt::format("DELETE FROM {} WHERE doc <= ?", pending_table(w.table)), {last});
    return rows;
}

}  // namespace

int64_t index_pending_windows(Session& s, int64_t limit) {
    int64_t done = 0;
    for (const auto& w : windowed_tables()) {
        if (done >= limit) break;
        done += index_pending(s, w, limit - done);
    }
    return done;
}

bool windows_pending(Session& s) { return pending_window_rows(s, 1) > 0; }

int64_t pending_window_rows(Session& s, int64_t bound) {
    int64_t n = 0;
    for (const auto& w : windowed_tables()) {
        if (n >= bound) break;
        auto row = s.query_one(
            fmt::format("SELECT count(*) AS n FROM (SELECT 1 FROM {} LIMIT {})", pending_table(w.table), bound - n));
        n += row ? row->value("n", int64_t{0}) : 0;
    }
    return n;
}

namespace {

// Writes the windows of pending rows shortly after they were written: often enough that few rows
// are left to the searches' LIKE check, in steps short enough that a writer queued behind one
// waits little.
class WindowIndexer {
public:
    static WindowIndexer& get() {
        static WindowIndexer w;
        return w;
    }
    void start() {
        core::MutexLock lock(mu_);
        if (thread_.joinable()) return;
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            core::MutexLock lock(mu_);
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    ~WindowIndexer() { stop(); }

private:
    static constexpr int64_t kStepRows = 128;
    static constexpr auto kBusyPeriod = std::chrono::milliseconds(20);
    static constexpr auto kIdlePeriod = std::chrono::milliseconds(250);
    // While writers queue for the write lock, its time is theirs: the windows wait for a pause,
    // unless so many rows are pending that the searches' check of them by LIKE would cost more
    // than the windows' upkeep. Pauses come within this long after the writers stop queueing.
    static constexpr int64_t kDeferredRows = kDeferredSearchRows;
    static constexpr auto kQuietAfter = std::chrono::milliseconds(50);

    // One round: true when there was work (done or deferred). Each step takes its own ticket, so
    // that a swap of the engine waits for one step at most.
    bool round() {
        int64_t pending = 0;
        for (bool first = true;; first = false) {
            auto ticket = enter_engine(std::chrono::milliseconds(0));
            if (!ticket) return !first;
            auto engine = current_engine();
            if (!engine) return !first;
            if (first) {
                Session r(engine, false);
                pending = pending_window_rows(r, kDeferredRows);
                if (pending == 0) return false;
            }
            if (pending < kDeferredRows && engine->writers_contended_within(kQuietAfter)) return true;
            Session w(engine, true);
            auto n = index_pending_windows(w, kStepRows);
            w.commit();
            pending -= n;
            core::MutexLock lock(mu_);
            if (n < kStepRows || stop_) return true;
        }
    }

    void run() {
        mark_background_thread();
        auto period = kIdlePeriod;
        for (;;) {
            {
                core::MutexLock lock(mu_);
                if (!stop_) wake_.wait_until(lock, std::chrono::steady_clock::now() + period);
                if (stop_) return;
            }
            try {
                period = round() ? kBusyPeriod : kIdlePeriod;
                last_error_.clear();
            } catch (const NotInitialized&) {
                period = kIdlePeriod;
            } catch (const std::exception& e) {
                // The rows stay pending (and found by LIKE); the next round tries again. The
                // same failure is logged once.
                if (last_error_ != e.what()) log::get("tavrin.db")->warn("Could not write pending search windows: {}", e.what());
                last_error_ = e.what();
                period = kIdlePeriod;
            }
        }
    }

    core::Mutex mu_;
    core::CondVar wake_;
    bool stop_ GUARDED_BY(mu_) = false;
    std::thread thread_;
    std::string last_error_;  // the indexer thread's own
};

}  // namespace

void start_window_indexer() { WindowIndexer::get().start(); }
void stop_window_indexer() { WindowIndexer::get().stop(); }

void ensure_list_counts(Session& s, const std::string& table, const std::vector<std::string>& columns) {
    bool fresh = !s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'list_counts'");
    s.execute("CREATE TABLE IF NOT EXISTS list_counts (tbl TEXT NOT NULL, col TEXT NOT NULL, value, "
              "n INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tbl, col, value))");
    // Every count is changed by its own UPDATE on its whole key, one row found by the primary
    // key: a single UPDATE with an OR per count read every count row of the table on each
    // insert, while the writer held the write lock.
    auto make_rows = [&](const std::string& ref) {
        std::string out;
        for (const auto& c : columns)
            out += fmt::format("INSERT OR IGNORE INTO list_counts (tbl, col, value, n) SELECT '{0}', '{1}', {2}.{1}, 0 "
                               "WHERE {2}.{1} IS NOT NULL;\n",
                               table, c, ref);
        return out;
    };
    auto add = [&](const std::string& ref, const char* delta, bool with_total) {
        std::string out;
        if (with_total)
            out += fmt::format("UPDATE list_counts SET n = n {} 1 WHERE tbl = '{}' AND col = '*' AND value = '';\n",
                               delta, table);
        for (const auto& c : columns)
            out += fmt::format("UPDATE list_counts SET n = n {} 1 WHERE tbl = '{}' AND {};\n", delta, table,
                               counted_sql(c, ref));
        return out;
    };
    const std::string name = table + "_list_counts";
    std::vector<Trigger> triggers = {
        {name + "_ai", fmt::format("CREATE TRIGGER {0}_ai AFTER INSERT ON {1} BEGIN\n"
                                   "INSERT OR IGNORE INTO list_counts (tbl, col, value, n) VALUES ('{1}', '*', '', 0);\n"
                                   "{2}{3}END",
                                   name, table, make_rows("NEW"), add("NEW", "+", true))},
        {name + "_ad", fmt::format("CREATE TRIGGER {0}_ad AFTER DELETE ON {1} BEGIN\n{2}END", name, table,
                                   add("OLD", "-", true))},
        {name + "_au", fmt::format("CREATE TRIGGER {0}_au AFTER UPDATE OF {1} ON {2} BEGIN\n{3}{4}{5}END", name,
                                   fmt::join(columns, ", "), table, add("OLD", "-", false), make_rows("NEW"),
                                   add("NEW", "+", false))},
    };
    bool changed = ensure_triggers(s, triggers);
    bool counted = s.query_one("SELECT n FROM list_counts WHERE tbl = ? AND col = '*'", {table}).has_value();
    if (!fresh && !changed && counted) return;
    s.execute("DELETE FROM list_counts WHERE tbl = ?", {table});
    s.execute(fmt::format("INSERT INTO list_counts (tbl, col, value, n) SELECT '{0}', '*', '', count(*) FROM {0}", table));
    for (const auto& c : columns)
        s.execute(fmt::format("INSERT INTO list_counts (tbl, col, value, n) SELECT '{0}', '{1}', {1}, count(*) FROM {0} "
                              "WHERE {1} IS NOT NULL GROUP BY {1}",
                              table, c));
}

namespace {

// The literal runs of a search text between LIKE wildcards, character by character (ASCII letters
// in lower case); nothing for a text with NUL or broken UTF-8.
std::optional<std::vector<std::vector<std::string>>> literal_runs(const std::string& text) {
    std::vector<std::vector<std::string>> runs(1);
    size_t i = 0;
    std::string ch;
    while (i < text.size()) {
        if (text[i] == '\0') return std::nullopt;
        if (text[i] == '%' || text[i] == '_') {
            runs.emplace_back();
            ++i;
            continue;
        }
        if (!next_char(text, i, ch)) return std::nullopt;
        runs.back().push_back(ch);
    }
    return runs;
}

std::string window_at(const std::vector<std::string>& run, size_t offset) {
    return run[offset] + run[offset + 1] + run[offset + 2];
}

}  // namespace

std::vector<std::string> search_windows(const std::string& text) {
    std::vector<std::string> out;
    auto runs = literal_runs(text);
    if (!runs) return out;
    for (const auto& run : *runs)
        for (size_t i = 0; i + 3 <= run.size(); ++i) {
            auto w = window_at(run, i);
            if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
        }
    return out;
}

std::optional<SearchIds> search_ids(const std::string& table, const std::string& text, const std::string& like_sql,
                                    const Params& like_params, Session* s) {
    auto runs = literal_runs(text);
    if (!runs) return std::nullopt;
    const auto windows_table = grams_table(table);
    // A text without wildcards is one run: windows every three characters (and the last three)
    // at their relative positions prove the whole run, so no LIKE check is needed. With
    // wildcards, any windows of the runs only narrow the candidates down.
    struct Window {
        std::string text;
        int offset = 0;
        int64_t weight = 0;
    };
    std::vector<Window> windows;
    // A long text is proven by LIKE instead: a proof would take a look-up every three characters.
    constexpr size_t kMaxProof = 32;
    const bool exact = runs->size() == 1 && runs->front().size() >= 3 && runs->front().size() <= kMaxProof * 3;
    if (exact) {
        const auto& run = runs->front();
        for (size_t o = 0; o + 3 <= run.size(); o += 3) windows.push_back({window_at(run, o), static_cast<int>(o)});
        if (run.size() % 3 != 0) windows.push_back({window_at(run, run.size() - 3), static_cast<int>(run.size() - 3)});
    } else {
        for (auto& w : search_windows(text)) windows.push_back({std::move(w)});
    }
    if (windows.empty()) return std::nullopt;

    constexpr int64_t kFew = 5000;
    bool few = false;
    if (s) {
        // The rarest window leads: its key range is read, the others are looked up per candidate.
        // Counting stops at a bound, so a common window costs little to weigh.
        constexpr size_t kWeighed = 8;
        if (!exact && windows.size() > kWeighed) windows.resize(kWeighed);
        for (size_t k = 0; k < windows.size() && k < kWeighed; ++k) {
            auto& w = windows[k];
            auto n = s->query_one(
                fmt::format("SELECT count(*) AS n FROM (SELECT 1 FROM {} WHERE gram = ? LIMIT {})", windows_table, kFew),
                {w.text});
            w.weight = n ? (*n)["n"].get<int64_t>() : 0;
        }
        // Windows left unweighed (a long proof) keep their place behind the weighed ones.
        for (size_t k = kWeighed; k < windows.size(); ++k) windows[k].weight = kFew;
        std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.weight < b.weight; });
        few = windows.front().weight < kFew;
    }
    // Narrowing needs only a few windows; a proof needs all of them.
    constexpr size_t kMaxNarrowing = 4;
    if (!exact && windows.size() > kMaxNarrowing) windows.resize(kMaxNarrowing);

    SearchIds out;
    out.exact = exact;
    out.few = few;
    std::string probes;
    out.params.emplace_back(windows.front().text);
    for (size_t k = 1; k < windows.size(); ++k) {
        if (exact) {
            probes += fmt::format(" AND EXISTS (SELECT 1 FROM {} WHERE gram = ? AND doc = g0.doc AND pos = g0.pos + ?)",
                                  windows_table);
            out.params.emplace_back(windows[k].text);
            out.params.emplace_back(windows[k].offset - windows.front().offset);
        } else {
            probes += fmt::format(" AND EXISTS (SELECT 1 FROM {} WHERE gram = ? AND doc = g0.doc)", windows_table);
            out.params.emplace_back(windows[k].text);
        }
    }
    auto candidates = fmt::format("SELECT g0.doc AS id FROM {} AS g0 WHERE g0.gram = ?{}", windows_table, probes);
    const auto checked = fmt::format("SELECT id FROM {0} INDEXED BY ix_{0}_search_ids WHERE id IN ({{}}) AND {1}", table,
                                     like_sql);
    // Rows with a value too long to split, and rows whose windows are still pending, are checked
    // by LIKE in any case.
    const auto unsplit = fmt::format("SELECT doc FROM {} WHERE gram = '' UNION ALL SELECT doc FROM {}", windows_table,
                                     pending_table(table));
    if (exact) {
        out.sql = fmt::format("{} UNION ALL {}", candidates, fmt::format(fmt::runtime(checked), unsplit));
    } else {
        out.sql = fmt::format(fmt::runtime(checked), candidates + " UNION ALL " + unsplit);
    }
    for (const auto& p : like_params) out.params.push_back(p);
    return out;
}

namespace {

// One window's key range, (doc, pos) ascending, read forward; seeking to a later document costs
// one look-up, stepping one entry much less.
class WindowCursor {
public:
    WindowCursor(sqlite3* db, const std::string& windows_table, std::string gram) : db_(db), gram_(std::move(gram)) {
        auto sql = fmt::format("SELECT doc, pos FROM {} WHERE gram = ?1 AND doc >= ?2 ORDER BY doc, pos", windows_table);
        if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr); rc != SQLITE_OK) fail(rc);
    }
    ~WindowCursor() { sqlite3_finalize(stmt_); }
    WindowCursor(const WindowCursor&) = delete;
    WindowCursor& operator=(const WindowCursor&) = delete;

    bool done() const { return done_; }
    int64_t doc() const { return doc_; }
    int64_t pos() const { return pos_; }

    void seek(int64_t doc) {
        sqlite3_reset(stmt_);
        sqlite3_bind_text(stmt_, 1, gram_.data(), static_cast<int>(gram_.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt_, 2, doc);
        done_ = false;
        next();
    }
    void next() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            doc_ = sqlite3_column_int64(stmt_, 0);
            pos_ = sqlite3_column_int64(stmt_, 1);
        } else if (rc == SQLITE_DONE) {
            done_ = true;
        } else {
            fail(rc);
        }
    }
    // Moves to the first entry at or after (doc, pos): a few steps, or a seek when the document
    // is further ahead than that.
    void advance(int64_t doc, int64_t pos) {
        constexpr int kSteps = 4;
        int steps = 0;
        while (!done_ && (doc_ < doc || (doc_ == doc && pos_ < pos))) {
            if (doc_ < doc && ++steps > kSteps) {
                seek(doc);
                steps = 0;
            } else {
                next();
            }
        }
    }

private:
    [[noreturn]] void fail(int rc) { throw DbError(rc, fmt::format("search windows: {}", sqlite3_errmsg(db_))); }
    sqlite3* db_;
    std::string gram_;
    sqlite3_stmt* stmt_ = nullptr;
    bool done_ = true;
    int64_t doc_ = 0, pos_ = 0;
};

struct ProofWindow {
    std::string text;
    int64_t offset = 0;  // characters from the start of the text
    int64_t weight = 0;  // entries, counted up to a bound
};

// The documents holding every window at its offset from one common start: the lead (the rarest)
// is stepped, the others follow it; a document behind another window's next entry is skipped.
std::vector<int64_t> proven_docs(sqlite3* db, const std::string& windows_table, const std::vector<ProofWindow>& ws) {
    std::vector<std::unique_ptr<WindowCursor>> cursors;
    for (const auto& w : ws) cursors.push_back(std::make_unique<WindowCursor>(db, windows_table, w.text));
    for (auto& c : cursors) c->seek(std::numeric_limits<int64_t>::min());
    std::vector<int64_t> out;
    auto& lead = *cursors.front();
    while (!lead.done()) {
        const int64_t doc = lead.doc(), start = lead.pos() - ws.front().offset;
        bool proven = true;
        for (size_t k = 1; k < cursors.size(); ++k) {
            auto& c = *cursors[k];
            c.advance(doc, start + ws[k].offset);
            if (c.done()) return out;  // this window has no entry further on: nothing more matches
            if (c.doc() == doc && c.pos() == start + ws[k].offset) continue;
            proven = false;
            if (c.doc() > doc) lead.advance(c.doc(), std::numeric_limits<int64_t>::min());
            else lead.next();
            break;
        }
        if (!proven) continue;
        out.push_back(doc);
        if (doc == std::numeric_limits<int64_t>::max()) break;
        lead.advance(doc + 1, std::numeric_limits<int64_t>::min());  // one proof per document
    }
    return out;
}

}  // namespace

std::vector<int64_t> search_match_ids(Session& s, const std::string& table, const std::string& text,
                                      const std::string& like_sql, const Params& like_params) {
    std::vector<int64_t> out;
    auto collect = [&](const std::string& sql, const Params& params) {
        s.each(sql, params, [&](const RowView& r) { out.push_back(r.integer(0)); });
    };
    auto sorted_unique = [&] {
        if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        out.shrink_to_fit();  // the set may be kept for reuse
        return std::move(out);
    };
    const auto windows_table = grams_table(table);
    // Rows with a value too long to split, and rows whose windows are still pending, are checked
    // by LIKE.
    auto add_unsplit = [&] {
        collect(fmt::format("SELECT id FROM {0} INDEXED BY ix_{0}_search_ids WHERE id IN (SELECT doc FROM {1} WHERE gram = '' "
                            "UNION ALL SELECT doc FROM {2}) AND {3}",
                            table, windows_table, pending_table(table), like_sql),
                like_params);
    };
    auto runs = literal_runs(text);
    const bool one_run = runs && runs->size() == 1;
    // The same bound on a proof as search_ids: a longer text is checked by LIKE.
    constexpr size_t kMaxProof = 32;
    if (one_run && runs->front().size() >= 3 && runs->front().size() <= kMaxProof * 3) {
        const auto& run = runs->front();
        std::vector<ProofWindow> ws;
        for (size_t o = 0; o + 3 <= run.size(); o += 3) ws.push_back({window_at(run, o), static_cast<int64_t>(o)});
        if (run.size() % 3 != 0) ws.push_back({window_at(run, run.size() - 3), static_cast<int64_t>(run.size() - 3)});
        // Weighed only far enough to find a rare window: the cursors leap over the rest.
        constexpr int64_t kBound = 500;
        for (auto& w : ws) {
            auto n = s.query_one(
                fmt::format("SELECT count(*) AS n FROM (SELECT 1 FROM {} WHERE gram = ? LIMIT {})", windows_table, kBound),
                {w.text});
            w.weight = n ? (*n)["n"].get<int64_t>() : 0;
        }
        std::stable_sort(ws.begin(), ws.end(), [](const ProofWindow& a, const ProofWindow& b) { return a.weight < b.weight; });
        if (ws.front().weight > 0) out = proven_docs(s.connection().handle(), windows_table, ws);
        add_unsplit();
        return sorted_unique();
    }
    if (one_run && runs->front().size() == 2) {
        // Every window that begins with the two characters proves its row (byte order keeps
        // them together: UTF-8 is prefix-free).
        std::string from = runs->front()[0] + runs->front()[1], to = from;
        to.back() = static_cast<char>(static_cast<unsigned char>(to.back()) + 1);  // never 0xFF in UTF-8
        collect(fmt::format("SELECT doc FROM {} WHERE gram >= ? AND gram < ?", windows_table), {from, to});
        add_unsplit();
        return sorted_unique();
    }
    if (auto ids = search_ids(table, text, like_sql, like_params, &s)) collect(ids->sql, ids->params);
    else collect(fmt::format("SELECT id FROM {} WHERE {}", table, like_sql), like_params);
    return sorted_unique();
}

std::optional<std::vector<CountRow>> list_counts(Session& s, const std::string& table) {
    // Without its triggers (a table dropped and made again by hand) the counters say nothing.
    if (!s.query_one("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name = ?", {table + "_list_counts_ai"}))
        return std::nullopt;
    auto rows = s.query("SELECT col, value, n FROM list_counts WHERE tbl = ? ORDER BY col, value", {table});
    bool has_total = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r["col"] == "*"; });
    if (!has_total) return std::nullopt;
    std::vector<CountRow> out;
    for (auto& r : rows) out.push_back({r["col"].get<std::string>(), std::move(r["value"]), r["n"].get<int64_t>()});
    return out;
}

}  // namespace tavrin::db
