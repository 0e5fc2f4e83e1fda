#include "backend/db/list_support.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "backend/db/engine.hpp"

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

// Positions of different columns never neighbour each other.
constexpr int kColumnStride = 4096;
static_assert(kSearchWindowPositions + 2 < kColumnStride);

// One SELECT of (gram, doc, pos) per column for the row `ref` (NEW, OLD, or the table itself).
std::vector<std::string> window_selects(const std::string& ref, const std::vector<std::string>& columns,
                                        const std::string& from_extra = "") {
    std::vector<std::string> out;
    for (size_t i = 0; i < columns.size(); ++i)
        out.push_back(fmt::format("SELECT lower(substr({0}.{1}, n, 3)) AS gram, {0}.id AS doc, {3} + n AS pos "
                                  "FROM {2}search_positions WHERE n <= length({0}.{1}) - 2",
                                  ref, columns[i], from_extra, static_cast<int>(i) * kColumnStride));
    return out;
}

std::string too_long(const std::string& ref, const std::vector<std::string>& columns) {
    std::vector<std::string> tests;
    for (const auto& c : columns) tests.push_back(fmt::format("length({}.{}) > {}", ref, c, kSearchWindowPositions + 2));
    return fmt::format("{}", fmt::join(tests, " OR "));
}

std::string insert_windows(const std::string& table, const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& sel : window_selects("NEW", columns))
        out += fmt::format("INSERT OR IGNORE INTO {} (gram, doc, pos) {};\n", grams_table(table), sel);
    // A row with a value too long to split is a candidate of every search.
    out += fmt::format("INSERT OR IGNORE INTO {} (gram, doc, pos) SELECT '', NEW.id, 0 WHERE {};\n", grams_table(table),
                       too_long("NEW", columns));
    return out;
}

std::string delete_windows(const std::string& table, const std::vector<std::string>& columns) {
    std::vector<std::string> grams;
    for (const auto& c : columns)
        grams.push_back(fmt::format("SELECT lower(substr(OLD.{0}, n, 3)) FROM search_positions WHERE n <= length(OLD.{0}) - 2", c));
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

void ensure_search_grams(Session& s, const std::string& table, const std::vector<std::string>& columns) {
    auto started = std::chrono::steady_clock::now();
    fill_positions(s);
    const auto grams = grams_table(table);
    bool fresh = !s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {grams});
    s.execute(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (gram TEXT NOT NULL, doc INTEGER NOT NULL, pos INTEGER NOT NULL, "
        "PRIMARY KEY (gram, doc, pos)) WITHOUT ROWID",
        grams));
    std::vector<std::string> update_of = columns;
    update_of.push_back("id");
    std::vector<Trigger> triggers = {
        {grams + "_ai", fmt::format("CREATE TRIGGER {0}_ai AFTER INSERT ON {1} BEGIN\n{2}END", grams, table,
                                    insert_windows(table, columns))},
        {grams + "_ad", fmt::format("CREATE TRIGGER {0}_ad AFTER DELETE ON {1} BEGIN\n{2}END", grams, table,
                                    delete_windows(table, columns))},
        {grams + "_au", fmt::format("CREATE TRIGGER {0}_au AFTER UPDATE OF {1} ON {2} BEGIN\n{3}{4}END", grams,
                                    fmt::join(update_of, ", "), table, delete_windows(table, columns),
                                    insert_windows(table, columns))},
    };
    bool changed = ensure_triggers(s, triggers);
    if (!fresh && !changed) return;
    // Sorted before they go in: the windows table is written in key order, not at random.
    s.execute("DELETE FROM " + grams);
    auto selects = window_selects(table, columns, table + ", ");
    selects.push_back(fmt::format("SELECT '', id, 0 FROM {0} WHERE {1}", table, too_long(table, columns)));
    s.execute(fmt::format("INSERT OR IGNORE INTO {} (gram, doc, pos) SELECT gram, doc, pos FROM ({}) ORDER BY 1, 2, 3",
                          grams, fmt::join(selects, " UNION ALL ")));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::get("tavrin.db")->info("Built the search index of {} in {} ms", table, ms.count());
}

void ensure_list_counts(Session& s, const std::string& table, const std::vector<std::string>& columns) {
    bool fresh = !s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'list_counts'");
    s.execute("CREATE TABLE IF NOT EXISTS list_counts (tbl TEXT NOT NULL, col TEXT NOT NULL, value, "
              "n INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tbl, col, value))");
    auto matches = [&](const std::string& ref) {
        std::vector<std::string> out;
        for (const auto& c : columns) out.push_back(counted_sql(c, ref));
        return out;
    };
    auto make_rows = [&](const std::string& ref) {
        std::string out;
        for (const auto& c : columns)
            out += fmt::format("INSERT OR IGNORE INTO list_counts (tbl, col, value, n) SELECT '{0}', '{1}', {2}.{1}, 0 "
                               "WHERE {2}.{1} IS NOT NULL;\n",
                               table, c, ref);
        return out;
    };
    auto add = [&](const std::string& ref, const char* delta, bool with_total) {
        auto m = matches(ref);
        if (with_total) m.insert(m.begin(), "col = '*'");
        return fmt::format("UPDATE list_counts SET n = n {} 1 WHERE tbl = '{}' AND ({});\n", delta, table,
                           fmt::join(m, " OR "));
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
    // Rows with a value too long to split are checked by LIKE in any case.
    const auto unsplit = fmt::format("SELECT doc FROM {} WHERE gram = ''", windows_table);
    if (exact) {
        out.sql = fmt::format("{} UNION ALL {}", candidates, fmt::format(fmt::runtime(checked), unsplit));
    } else {
        out.sql = fmt::format(fmt::runtime(checked), candidates + " UNION ALL " + unsplit);
    }
    for (const auto& p : like_params) out.params.push_back(p);
    return out;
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
