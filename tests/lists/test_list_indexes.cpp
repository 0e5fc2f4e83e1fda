// The search windows and the counters that the document tables keep by trigger: a search answers
// exactly what the LIKE rule answers, and the counters equal a full count, through inserts,
// changes, deletes, bulk writes, a restore of an older backup and the upgrade of an older database.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/core/paths.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/list_support.hpp"
#include "backend/documents/family.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

using Ids = std::vector<int64_t>;

Ids ids_of(const std::vector<db::Row>& rows) {
    Ids out;
    for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
    std::sort(out.begin(), out.end());
    return out;
}

// What the plain rule answers: LIKE with the text between two wildcards over every search column.
Ids like_ids(const documents::DocumentFamily& f, const std::string& term) {
    if (term.find('\0') != std::string::npos) return {};
    std::vector<std::string> tests;
    db::Params params;
    for (const auto& c : f.search) {
        tests.push_back(c + " LIKE ?");
        params.emplace_back("%" + term + "%");
    }
    auto s = db::get_db(false);
    return ids_of(s->query(fmt::format("SELECT id FROM {} NOT INDEXED WHERE {}", f.table->name, fmt::join(tests, " OR ")),
                           params));
}

// What the list answers: every id of the search (one page holds them all) and its total.
std::pair<Ids, int64_t> listed(const documents::DocumentFamily& f, const std::string& term, bool weighed) {
    http::ListQuery q;
    q.search = term;
    q.page_size = 100000;
    auto s = db::get_db(false);
    auto page = documents::list_page_query(f, q, nullptr, weighed ? s.get() : nullptr);
    auto total = s->query_one(page.count_sql, page.filter.params);
    return {ids_of(s->query(page.ids_sql, page.ids_params)), (*total)["n"].get<int64_t>()};
}

const std::vector<std::string> kValues = {
    "Rohr Ø114,3 PF", "ROHRLEITUNG P265GH", "Blech S355J2 t=10", "100% Argon", "a_b c", "Straße groß", "ÄÖÜ äöü",
    "MAG 135", "x", "EN-000123", std::string(2100, 'q') + " Nadel am Ende", "tab\there", "rohr", "", "ab",
    std::string("Ro\0hr rohr", 10), "𝄞 Note\xc3",
};

const std::vector<std::string> kTerms = {
    "rohr", "ROHR", "RoHr", "ohrl", "ä", "Ä", "äöü", "ÄÖÜ", "groß", "GROSS", "100%", "%", "_", "%%", "a_b", "a%b",
    "%rohr%", "r_hr", "r%r", "ab", "x", "q", "qqq", "nadel", "NADEL AM", "EN-000123", "000", "n-0", "Ø114", "ø114",
    "\t", "b\th", "rohr leitung", "zzz", "\xff\xfe\xfd", "r\xc3", std::string("ro\0hr", 5), "S355J2 t", "5 ",
    "ÄÖÜ ä", "roh%lei", "_oh_", "ß g", "rohrleitung p265gh", "ROHRLEITUNG P265GH!", "pf", "oß", "23", "ÖÜ",
    std::string(96, 'q'),
    std::string(97, 'q'), std::string(3000, 'a'),
};

// The columns a row cannot go without.
json base_row(const db::TableSchema& t) {
    json row = json::object();
    for (const auto& c : t.columns)
        if (!c.nullable && !c.primary_key && !c.default_value && !c.default_utcnow) row[c.name] = "x";
    return row;
}

// A bulk copy of some rows, as an import or an outside tool would write it.
std::string copy_rows_sql(const db::TableSchema& t, const std::string& where) {
    std::vector<std::string> columns;
    for (const auto& c : t.columns)
        if (!c.primary_key) columns.push_back(c.name);
    return fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {0} WHERE {2}", t.name, fmt::join(columns, ", "), where);
}

json null_or_empty(const db::TableSchema& t, const std::string& column) {
    return t.column(column)->nullable ? json() : json("");
}

void seed_tricky_rows(const documents::DocumentFamily& f) {
    auto s = db::get_db();
    for (size_t i = 0; i < kValues.size() + 3; ++i) {
        json row = base_row(*f.table);
        for (size_t c = 0; c < f.search.size(); ++c) {
            size_t k = (i + c * 5) % (kValues.size() + 1);
            // one NULL in each column that takes it
            row[f.search[c]] = k == kValues.size() ? null_or_empty(*f.table, f.search[c]) : json(kValues[k]);
        }
        records::insert(*s, *f.table, row);
    }
    s->commit();
}

// Writes the windows of every pending row, as the indexer thread does in steps.
void index_all_pending() {
    auto s = db::get_db();
    while (db::index_pending_windows(*s, 100) == 100) {
    }
    EXPECT_FALSE(db::windows_pending(*s));
    s->commit();
}

int64_t pending_rows(const std::string& table) {
    return query_one(fmt::format("SELECT count(*) AS n FROM {}_search_pending", table))["n"].get<int64_t>();
}

void expect_search_equals_like(const std::string& when) {
    for (const auto* f : documents::families()) {
        for (const auto& term : kTerms) {
            auto expected = like_ids(*f, term);
            for (bool weighed : {false, true}) {
                auto [ids, total] = listed(*f, term, weighed);
                EXPECT_EQ(ids, expected) << when << ": " << f->kind << " \"" << term << "\"";
                EXPECT_EQ(total, static_cast<int64_t>(expected.size())) << when << ": " << f->kind << " \"" << term << "\"";
            }
        }
    }
}

TEST(SearchWindows, RunsBetweenWildcardsOfThreeCharacters) {
    EXPECT_EQ(db::search_windows("RoHr"), (std::vector<std::string>{"roh", "ohr"}));
    EXPECT_EQ(db::search_windows("Ä_bcd%ef"), (std::vector<std::string>{"bcd"}));
    EXPECT_EQ(db::search_windows("ÄÖÜx"), (std::vector<std::string>{"ÄÖÜ", "ÖÜx"}));  // only ASCII folds
    EXPECT_EQ(db::search_windows("aaaa"), (std::vector<std::string>{"aaa"}));
    for (const std::string& none : std::vector<std::string>{"", "ab", "a%bc_de", "\xff\xfe\xfd", "abc\xc3", std::string("abc\0d", 5)})
        EXPECT_TRUE(db::search_windows(none).empty()) << none;
}

// Each state is checked twice: with the written rows still waiting for their windows (found by
// LIKE), and with their windows written (found by the windows alone).
TEST(SearchIndex, AnswersExactlyWhatLikeAnswersThroughWritesAndUpgrade) {
    auto dir = make_temp_dir("tavrin_search_");
    std::optional<TestServer> server{std::in_place, with_document_tables({.data_dir = dir, .keep_data = true})};
    db::stop_window_indexer();
    for (const auto* f : documents::families()) seed_tricky_rows(*f);
    EXPECT_GT(pending_rows("wps_documents"), 0);
    expect_search_equals_like("seeded, pending");
    index_all_pending();
    expect_search_equals_like("seeded");
    EXPECT_GT(query_one("SELECT count(*) AS n FROM wps_documents_search_windows WHERE gram = ''")["n"].get<int>(), 0);

    for (const auto* f : documents::families()) {
        const auto& t = f->table->name;
        const auto& c = f->search.front();
        exec_sql(fmt::format("UPDATE {} SET {} = 'neu ROHR ' || id WHERE id % 3 = 0", t, c));
        exec_sql(fmt::format("UPDATE {} SET {} = ? WHERE id % 4 = 1", t, f->search.back()),
                 {null_or_empty(*f->table, f->search.back())});
        exec_sql(fmt::format("DELETE FROM {} WHERE id % 5 = 0", t));
        exec_sql(copy_rows_sql(*f->table, "id < 6"));
        // Values of other types, as an outside tool may write them.
        exec_sql(fmt::format("UPDATE {} SET {} = x'526f6872206d6974' WHERE id = 7", t, c));
        exec_sql(fmt::format("UPDATE {} SET {} = 1234.5 WHERE id = 8", t, c));
    }
    EXPECT_GT(pending_rows("wps_documents"), 0);
    expect_search_equals_like("after writes, pending");
    // A pending row written again, and one deleted before its windows were written.
    for (const auto* f : documents::families()) {
        const auto& t = f->table->name;
        exec_sql(fmt::format("UPDATE {} SET {} = 'wieder rohr' WHERE id IN (SELECT doc FROM {}_search_pending WHERE doc % 2 = 0)",
                             t, f->search.front(), t));
        exec_sql(fmt::format("DELETE FROM {} WHERE id = (SELECT max(doc) FROM {}_search_pending)", t, t));
    }
    expect_search_equals_like("after writes of pending rows, pending");
    index_all_pending();
    expect_search_equals_like("after writes");
    // The windows written later are those that a rebuild of the whole table writes.
    for (const auto* f : documents::families())
        exec_sql(fmt::format("CREATE TABLE kept_{0} AS SELECT * FROM {0}_search_windows", f->table->name));

    // An older database: no windows, no triggers, the search index without the ids.
    for (const auto* f : documents::families()) {
        const auto& t = f->table->name;
        for (const char* trigger : {"ai", "ad", "au"}) exec_sql(fmt::format("DROP TRIGGER {}_search_windows_{}", t, trigger));
        exec_sql(fmt::format("DROP TABLE {}_search_windows", t));
        exec_sql(fmt::format("DROP TABLE {}_search_pending", t));
        exec_sql(fmt::format("DROP INDEX ix_{}_search_ids", t));
        exec_sql(fmt::format("CREATE INDEX ix_{0}_search ON {0} ({1})", t, fmt::join(f->search, ", ")));
        exec_sql(fmt::format("UPDATE {} SET {} = 'alt rohr' WHERE id = 2", t, f->search.front()));
    }
    server.reset();
    server.emplace(with_document_tables({.data_dir = dir, .keep_data = true}));
    EXPECT_EQ(pending_rows("wps_documents"), 0);  // rebuilt at start
    expect_search_equals_like("after upgrade");
    for (const auto* f : documents::families()) {
        const auto& t = f->table->name;
        for (const auto& [a, b] : {std::pair{"kept_" + t, t + "_search_windows"}, std::pair{t + "_search_windows", "kept_" + t}})
            EXPECT_EQ(query_one(fmt::format("SELECT count(*) AS n FROM (SELECT * FROM {} WHERE doc != 2 EXCEPT "
                                            "SELECT * FROM {} WHERE doc != 2)", a, b))["n"].get<int64_t>(), 0)
                << a << " has windows that " << b << " has not";
    }
    EXPECT_TRUE(query_one("SELECT name FROM sqlite_master WHERE name = 'ix_wps_documents_search'").is_null());

    // The indexer, running again, writes the windows of rows written by anyone (held back while
    // they are written, so that its next round cannot come before the count).
    db::stop_window_indexer();
    exec_sql(copy_rows_sql(*documents::families().front()->table, "id < 20"));
    EXPECT_GT(pending_rows("wps_documents"), 0);
    db::start_window_indexer();
    for (int i = 0; i < 200 && pending_rows("wps_documents") > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pending_rows("wps_documents"), 0);
    expect_search_equals_like("indexed by the thread");
    server.reset();
    fs::remove_all(dir);
}

// ---- counters ---------------------------------------------------------------------------------

using Counts = std::map<std::string, int64_t>;

Counts kept_counts(const std::string& table) {
    auto s = db::get_db(false);
    Counts out;
    auto rows = db::list_counts(*s, table);
    EXPECT_TRUE(rows.has_value()) << table;
    if (!rows) return out;
    for (const auto& r : *rows)
        if (r.n != 0) out[r.column + "=" + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump())] = r.n;
    return out;
}

Counts full_counts(const documents::DocumentFamily& f) {
    auto s = db::get_db(false);
    const auto& t = f.table->name;
    Counts out;
    out["*="] = (*s->query_one("SELECT count(*) AS n FROM " + t))["n"].get<int64_t>();
    std::vector<std::string> columns = {"status"};
    if (!f.document_type_column.empty()) columns.push_back(f.document_type_column);
    for (const auto& c : columns)
        for (const auto& r : s->query(fmt::format("SELECT {0} AS v, count(*) AS n FROM {1} NOT INDEXED "
                                                  "WHERE {0} IS NOT NULL GROUP BY {0}", c, t)))
            out[c + "=" + r["v"].get<std::string>()] = r["n"].get<int64_t>();
    if (out["*="] == 0) out.erase("*=");
    return out;
}

void expect_counts_exact(const std::string& when) {
    for (const auto* f : documents::families())
        EXPECT_EQ(kept_counts(f->table->name), full_counts(*f)) << when << ": " << f->table->name;
}

void seed_statuses() {
    const std::vector<json> statuses = {"draft", "created", "reviewed", "approved", "archived", "DRAFT", "APPROVED"};
    auto s = db::get_db();
    for (const auto* f : documents::families())
        for (size_t i = 0; i < 23; ++i) {
            json row = base_row(*f->table);
            row[f->number] = fmt::format("N-{}", i);
            row["status"] = statuses[i % statuses.size()];
            if (!f->document_type_column.empty())
                row[f->document_type_column] = std::vector<std::string>{"wps", "pwps", "rwt"}[i % 3];
            records::insert(*s, *f->table, row);
        }
    s->commit();
}

// An older database as a backup file: no counters and no triggers.
void write_older_copy(const fs::path& to) {
    {
        db::Connection src(paths::db_path().string(), "");
        db::Connection dst(to.string(), "");
        auto* b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
        sqlite3_backup_finish(b);
    }
    db::Connection old(to.string(), "");
    for (const auto& r : old.query("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
        old.exec(fmt::format("DROP TRIGGER \"{}\"", r["name"].get<std::string>()));
    old.exec("DROP TABLE list_counts");
}

// The matches a request gathers serve its page and its total, also beside another filter; a later
// read reuses them only while nothing was written (by this connection, another one, or a writer
// outside the program), and an idle connection in the pool keeps no set for SQL to name.
TEST(SearchIndex, WindowsWaitWhileWritersQueueAndFollowOnceTheyPause) {
    TestServer server(with_document_tables());
    const auto& f = *documents::families().front();
    const auto& t = *f.table;
    // Eight writers one after another without a pause, as a burst of creates: the windows wait.
    // Each keeps the lock a little while, so that the others queue however slow the machine.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                json row = base_row(t);
                row[f.search.front()] = fmt::format("Rohr {}-{}", w, i);
                auto s = db::get_db(true);
                records::insert(*s, t, row);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                s->commit();
                ++written;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto pending_in_burst = pending_rows(t.name);
    stop = true;
    for (auto& th : writers) th.join();
    EXPECT_GE(pending_in_burst, std::min<int64_t>(written / 2, db::kDeferredSearchRows / 2)) << written << " written";
    expect_search_equals_like("during a burst");
    // Once the writers pause, the windows follow.
    for (int i = 0; i < 200 && pending_rows(t.name) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pending_rows(t.name), 0);
    expect_search_equals_like("after the burst");
}

TEST(SearchIndex, GathersMatchesOncePerRequestReusesThemUntilAWriteAndLeavesNoneInThePool) {
    TestServer server(with_document_tables());
    // No commit of the indexer's may come between two reads that expect to share a set.
    db::stop_window_indexer();
    const auto& f = *documents::families().front();
    const auto& t = f.table->name;
    seed_tricky_rows(f);
    exec_sql(fmt::format("UPDATE {} SET status = 'approved' WHERE id % 2 = 0", t));
    auto expected = like_ids(f, "rohr");
    ASSERT_FALSE(expected.empty());
    Ids approved;
    for (auto id : expected)
        if (id % 2 == 0) approved.push_back(id);
    for (const auto& [status, want] : std::vector<std::pair<std::optional<std::string>, Ids>>{{std::nullopt, expected},
                                                                                            {"approved", approved}}) {
        auto s = db::get_db(false);
        http::ListQuery q;
        q.search = "rohr";
        q.page_size = 2;
        q.sort_by = "id";
        q.descending = false;
        q.status = status;
        auto page = documents::list_page_query(f, q, nullptr, s.get());
        auto total = (*s->query_one(page.count_sql, page.filter.params))["n"].get<int64_t>();
        EXPECT_EQ(total, static_cast<int64_t>(want.size())) << status.value_or("any");
        auto ids = ids_of(s->query(page.ids_sql, page.ids_params));
        EXPECT_EQ(ids, Ids(want.begin(), want.begin() + std::min<size_t>(2, want.size()))) << status.value_or("any");
        s->commit();
    }
    auto reused = [&] {
        auto s = db::get_db(false);
        return s->connection().reusable_ids(t + "\nrohr") != nullptr;
    };
    EXPECT_TRUE(reused());
    // A row gains the text: written through the pool (the same connection), then by another
    // connection of this program, then by a connection outside it; each time the list sees it.
    auto gain = [&](const std::function<void(const std::string&)>& write, const char* how) {
        auto id = like_ids(f, "blech").at(0);
        write(fmt::format("UPDATE {} SET bezeichnung = 'Rohr neu' WHERE id = {}", t, id));
        EXPECT_FALSE(reused()) << how;
        EXPECT_EQ(listed(f, "rohr", true).first, like_ids(f, "rohr")) << how;
    };
    gain([](const std::string& sql) { exec_sql(sql); }, "same connection");
    gain([](const std::string& sql) {
        auto held = db::get_db(false);  // takes the pooled connection, so the write opens another
        held->query_one("SELECT 1");
        exec_sql(sql);
    }, "another connection");
    gain([](const std::string& sql) { db::Connection(paths::db_path().string(), "").exec(sql); }, "outside writer");
    // The connection just released holds no set: naming one is an error, not an empty set.
    auto s = db::get_db(false);
    EXPECT_THROW(s->query_one("SELECT in_id_set(0, 1) AS x"), db::DbError);
    EXPECT_THROW(s->query_one("SELECT id_set_size(0) AS x"), db::DbError);
}

// Matches too many to drive the query are tested in memory while the sort index is walked: pages,
// totals and a status filter equal the LIKE rule's, also where windows of the text stand apart
// or repeat in a row.
TEST(SearchIndex, ManyMatchesAnswerLikeTheRule) {
    TestServer server(with_document_tables());
    const auto& f = *documents::families().front();
    const auto& t = f.table->name;
    {
        auto s = db::get_db();
        const std::vector<std::string> texts = {"Rohr {}", "roh ohr {}", "Blech {}", "rohrohr {}", "ROH{}R", "{} ro"};
        for (int i = 0; i < 4000; ++i) {
            json row = base_row(*f.table);
            // Rare texts stand far apart, so the cursors leap instead of stepping.
            row["bezeichnung"] = i % 397 == 5 ? fmt::format("Nadelrohr {}", i) : fmt::format(fmt::runtime(texts[i % 6]), i);
            row["status"] = i % 2 == 0 ? "APPROVED" : "DRAFT";
            records::insert(*s, *f.table, row);
        }
        s->commit();
    }
    index_all_pending();
    for (const std::string term : {"rohr", "ro", "ohr", "nadelrohr", "rohro", "h o", "oh"}) {
        auto expected = like_ids(f, term);
        auto [ids, total] = listed(f, term, true);
        EXPECT_EQ(ids, expected) << term;
        EXPECT_EQ(total, static_cast<int64_t>(expected.size())) << term;
    }
    auto like = [&](const std::string& extra) {
        auto s = db::get_db(false);
        std::vector<std::string> tests;
        for (const auto& c : f.search) tests.push_back(c + " LIKE '%rohr%'");
        std::vector<int64_t> out;
        for (const auto& r : s->query(fmt::format("SELECT id FROM {} NOT INDEXED WHERE ({}){} ORDER BY bezeichnung DESC, id DESC",
                                                  t, fmt::join(tests, " OR "), extra)))
            out.push_back(r["id"].get<int64_t>());
        return out;
    };
    for (const auto& [status, extra] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, ""}, {"approved", " AND LOWER(status) = 'approved'"}}) {
        auto want = like(extra);
        ASSERT_GE(want.size(), 350u);  // page 7 is full
        auto s = db::get_db(false);
        http::ListQuery q;
        q.search = "rohr";
        q.sort_by = "bezeichnung";
        q.page = 7;
        q.page_size = 50;
        q.status = status;
        auto page = documents::list_page_query(f, q, nullptr, s.get());
        EXPECT_TRUE(page.filter.search_slot.has_value()) << "the matches should not drive the query";
        EXPECT_EQ((*s->query_one(page.count_sql, page.filter.params))["n"].get<int64_t>(),
                  static_cast<int64_t>(want.size()));
        std::vector<int64_t> ids;
        for (const auto& r : s->query(page.ids_sql, page.ids_params)) ids.push_back(r["id"].get<int64_t>());
        EXPECT_EQ(ids, std::vector<int64_t>(want.begin() + 300, want.begin() + 350)) << status.value_or("any");
        s->commit();
    }
}

TEST(ListCounts, EqualAFullCountThroughWritesRestoreAndUpgrade) {
    auto dir = make_temp_dir("tavrin_counts_");
    std::optional<TestServer> server{std::in_place, with_document_tables({.data_dir = dir, .keep_data = true})};
    Client admin = server->admin();
    expect_counts_exact("empty");
    seed_statuses();
    expect_counts_exact("seeded");

    // Status changes through the API and behind it, deletions, a bulk write.
    auto wps = ok_json(admin.get("/api/wps?page_size=100"))["items"];
    ok_json(admin.put(fmt::format("/api/wps/{}", wps[0]["id"].get<int64_t>()), {{"status", "approved"}}));
    ok_json(admin.put(fmt::format("/api/wps/{}", wps[1]["id"].get<int64_t>()), {{"status", "draft"}}));
    EXPECT_LT(admin.del(fmt::format("/api/wps/{}", wps[2]["id"].get<int64_t>())).status, 300);
    exec_sql("UPDATE wps_documents SET document_type = 'rwt' WHERE id % 5 = 2");
    for (const auto* f : documents::families()) {
        const auto& t = f->table->name;
        exec_sql(fmt::format("UPDATE {} SET status = 'reviewed' WHERE id % 4 = 0", t));
        exec_sql(fmt::format("UPDATE {} SET status = ? WHERE id = 7", t), {null_or_empty(*f->table, "status")});
        exec_sql(fmt::format("DELETE FROM {} WHERE id % 6 = 1", t));
        exec_sql(copy_rows_sql(*f->table, "id < 10"));
    }
    expect_counts_exact("after writes");

    // The statistics read them.
    json st = ok_json(admin.get("/api/stats"));
    int64_t wps_total = 0;
    for (const auto* f : documents::families_of(documents::Group::Wps))
        wps_total += query_one("SELECT count(*) AS n FROM " + f->table->name)["n"].get<int64_t>();
    EXPECT_EQ(st["wps"]["total"], wps_total);
    EXPECT_EQ(st["wps"]["by_type"]["rwt"],
              query_one("SELECT count(*) AS n FROM wps_documents WHERE document_type = 'rwt'")["n"]);
    EXPECT_EQ(st["wps"]["by_status"]["approved"],
              query_one("SELECT count(*) AS n FROM wps_documents WHERE LOWER(status) = 'approved'")["n"].get<int64_t>() +
                  query_one("SELECT count(*) AS n FROM asme_wps WHERE status = 'approved'")["n"].get<int64_t>() +
                  query_one("SELECT count(*) AS n FROM aws_wps WHERE status = 'approved'")["n"].get<int64_t>());

    // Restoring an older backup: its rows are counted at once.
    auto backups = dir / "backups";
    fs::create_directories(backups);
    ok_json(admin.put("/api/backup/settings", {{"backup_path", backups.string()}}));
    exec_sql("DELETE FROM asme_pqr WHERE id % 2 = 0");
    write_older_copy(backups / "tavrin_20190101_000000.db");
    seed_statuses();
    EXPECT_EQ(ok_json(admin.post("/api/backup/restore/tavrin_20190101_000000.db", json::object())),
              (json{{"restored", true}}));
    expect_counts_exact("after restore");
    exec_sql("UPDATE wpqr SET status = 'approved'");
    expect_counts_exact("after a write to the restored data");

    // An older database at start.
    exec_sql("DROP TRIGGER wps_documents_list_counts_au");
    exec_sql("DELETE FROM list_counts WHERE tbl = 'aws_pqr'");
    exec_sql("UPDATE wps_documents SET status = 'CREATED'");
    server.reset();
    server.emplace(with_document_tables({.data_dir = dir, .keep_data = true}));
    expect_counts_exact("after upgrade");
    server.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::test
