// Data directory resolution, schema creation, the keyed database and the encryption state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "backend/core/paths.hpp"
#include "backend/core/time.hpp"
#include "backend/db/encryption_state.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/json_file.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const db::TableSchema kThings{"test_things", {
    {"id", db::sql::Integer, db::PrimaryKey},
    {"name", db::sql::Varchar(255), db::NotNull},
    {"parent_id", db::sql::Integer, db::Index, db::ForeignKey{"test_things.id", db::OnDelete::Cascade}},
    {"code", db::sql::Varchar(20), db::Unique},
    {"created_at", db::sql::DateTime, db::NotNull, db::UtcNow},
}};

struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& k, const std::optional<std::string>& v) {
        const char* old = std::getenv(k.c_str());
        saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
    ~EnvGuard() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        paths::configure_paths();
    }
};

std::vector<std::string> schema_objects(const fs::path& db_file, const std::string& key = "") {
    db::Connection c(db_file.string(), key);
    std::vector<std::string> out;
    for (auto& row : c.query("SELECT type || ':' || name AS o FROM sqlite_master ORDER BY name"))
        out.push_back(row["o"].get<std::string>());
    return out;
}

void start_engine_and_init(const std::optional<std::string>& password) {
    db::create_db_engine(password);
    db::init_db();
}

}  // namespace

TEST(Paths, DataDirResolution) {
    EnvGuard env;
    env.set("TAVRIN_DATA_DIR", "/tmp/some/where");
    EXPECT_EQ(paths::get_data_dir(), fs::path("/tmp/some/where"));
    paths::configure_paths();
    EXPECT_EQ(paths::db_path(), fs::path("/tmp/some/where/tavrin.db"));

    env.set("TAVRIN_DATA_DIR", "");
    env.set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(paths::get_data_dir(), fs::path("/xdg/Orvanta"));
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", "/home/u");
    EXPECT_EQ(paths::get_data_dir(), fs::path("/home/u/.local/share/Orvanta"));
}

TEST(Paths, FontsBesideAnInstalledProgramElseFromTheBuildTree) {
    auto saved = paths::base_dir();
    auto installed = test::make_temp_dir("tavrin-installed");
    paths::set_base_dir(installed);
    // A development tree: the copy the build made (never one in the source tree).
    EXPECT_TRUE(fs::exists(paths::fonts_dir() / "DejaVuSans.ttf")) << paths::fonts_dir();
    EXPECT_FALSE(paths::fonts_dir().string().starts_with(TAVRIN_SOURCE_ROOT "/backend"));
    fs::create_directories(installed / "fonts");
    EXPECT_EQ(paths::fonts_dir(), installed / "fonts");
    paths::set_base_dir(saved);
}

TEST(Schema, CreateTableTextFollowsTheDeclaration) {
    auto sql = kThings.create_table_sql();
    EXPECT_NE(sql.find("id INTEGER NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(sql.find("name VARCHAR(255) NOT NULL"), std::string::npos);
    EXPECT_NE(sql.find("PRIMARY KEY (id)"), std::string::npos);
    EXPECT_NE(sql.find("UNIQUE (code)"), std::string::npos);
    EXPECT_NE(sql.find("FOREIGN KEY(parent_id) REFERENCES test_things (id) ON DELETE CASCADE"), std::string::npos);
    ASSERT_EQ(kThings.create_index_sql().size(), 1u);
    EXPECT_EQ(kThings.create_index_sql()[0], "CREATE INDEX IF NOT EXISTS ix_test_things_parent_id ON test_things (parent_id)");
}

TEST(Schema, EmptyDataDirGetsEveryTableAndASecondStartCreatesNothing) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-schema") / "nested" / "data";
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    static int runs;
    runs = 0;
    db::attach_init_step(db::InitStage::SeedSamples, "test: count runs", [](db::Session&) { ++runs; });

    start_engine_and_init(std::nullopt);
    ASSERT_TRUE(fs::exists(dir / "tavrin.db"));  // directly in D, no Orvanta in between
    auto first = schema_objects(dir / "tavrin.db");
    for (const auto* t : db::registered_tables())
        EXPECT_NE(std::find(first.begin(), first.end(), "table:" + t->name), first.end()) << t->name;
    db::dispose_engine();

    start_engine_and_init(std::nullopt);
    EXPECT_EQ(schema_objects(dir / "tavrin.db"), first);
    EXPECT_EQ(runs, 2);  // steps run at every start and check for themselves
    db::dispose_engine();
    fs::remove_all(dir.parent_path().parent_path());
}

TEST(Schema, FailingInitStepRollsBackTheWholeTransaction) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-rollback");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    const static db::TableSchema kLate{"test_late", {{"id", db::sql::Integer, db::PrimaryKey}}};
    db::register_table(kLate);
    static bool fail;
    fail = true;
    db::attach_init_step(db::InitStage::SchemaUpgrade, "test: may fail", [](db::Session&) {
        if (fail) throw std::runtime_error("upgrade failed");
    });
    db::create_db_engine();
    EXPECT_THROW(db::init_db(), std::runtime_error);
    db::dispose_engine();
    auto objs = schema_objects(dir / "tavrin.db");
    EXPECT_EQ(std::find(objs.begin(), objs.end(), "table:test_late"), objs.end());
    fail = false;
    fs::remove_all(dir);
}

TEST(Engine, KeyedDatabaseOpensWithItsPasswordOnly) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-keyed");
    env.set("TAVRIN_DATA_DIR", dir.string());
    env.set("TAVRIN_CREDENTIAL_STORE", "file");
    paths::configure_paths();
    db::register_table(kThings);  // each test may run alone
    test::LogCapture logs;
    const std::string password = "Schwe1ss'pass\"; DROP TABLE x; --";

    start_engine_and_init(password);
    {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, created_at) VALUES (?, ?)", {"keyed", core::utcnow()});
        s->commit();
    }
    db::dispose_engine();

    // The file is not readable as plain SQLite, nor with another password.
    EXPECT_THROW(start_engine_and_init(std::nullopt), db::DbError);
    db::dispose_engine();
    EXPECT_THROW(start_engine_and_init(std::string("wrong")), db::DbError);
    db::dispose_engine();

    start_engine_and_init(password);
    auto s = db::get_db(false);
    EXPECT_EQ(s->query_one("SELECT name FROM test_things")->at("name"), "keyed");
    s.reset();
    db::dispose_engine();

    EXPECT_EQ(logs.text().find(password), std::string::npos);
    EXPECT_NE(logs.text().find("Database engine created (encrypted=True)"), std::string::npos);
    fs::remove_all(dir);
}

TEST(Engine, WriteAheadLogWithSharedFlushesAndReadersThatDoNotWait) {
    for (std::optional<std::string> password : {std::optional<std::string>(), std::optional<std::string>("k3y")}) {
        SCOPED_TRACE(password ? "keyed" : "plain");
        EnvGuard env;
        auto dir = test::make_temp_dir("tavrin-wal");
        env.set("TAVRIN_DATA_DIR", dir.string());
        paths::configure_paths();
        db::register_table(kThings);
        start_engine_and_init(password);

        auto writer = db::get_db(true);
        EXPECT_EQ(writer->query_one("PRAGMA journal_mode")->at("journal_mode"), "wal");
        // NORMAL: COMMIT leaves the log to the session's shared flush.
        EXPECT_EQ(writer->query_one("PRAGMA synchronous")->at("synchronous"), 1);
        writer->execute("INSERT INTO test_things (name, created_at) VALUES (?, ?)", {"pending", core::utcnow()});
        // While the write transaction is open, a reader answers at once with the committed state.
        {
            auto reader = db::get_db(false);
            EXPECT_EQ(reader->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), 0);
        }
        auto engine = db::current_engine();
        auto flushes_before = engine->log_flush().flushes();
        writer->commit();
        EXPECT_EQ(engine->log_flush().flushes(), flushes_before + 1);  // the commit waited for its flush
        writer.reset();
        EXPECT_TRUE(fs::exists(dir / "tavrin.db-wal"));

        // Concurrent writers share flushes, and every commit that returned is there.
        constexpr int kThreads = 8, kEach = 40;
        flushes_before = engine->log_flush().flushes();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    auto s = db::get_db(true);
                    s->execute("INSERT INTO test_things (name, created_at) VALUES (?, ?)",
                               {"t" + std::to_string(t) + "-" + std::to_string(i), core::utcnow()});
                    s->commit();
                }
            });
        for (auto& th : threads) th.join();
        auto flushes = engine->log_flush().flushes() - flushes_before;
        EXPECT_GE(flushes, 1u);
        EXPECT_LT(flushes, static_cast<std::uint64_t>(kThreads * kEach));
        EXPECT_EQ(db::get_db(false)->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), kThreads * kEach + 1);
        engine.reset();
        db::dispose_engine();
        fs::remove_all(dir);
    }
}

namespace {

// Four threads commit `each` rows of ~3 KB, one row per transaction.
void write_big_rows(int base, int each) {
    const std::string big(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                auto s = db::get_db(true);
                s->execute("INSERT INTO test_things (name, created_at) VALUES (?, ?)",
                           {big + std::to_string(base + t * 10000 + i), core::utcnow()});
                s->commit();
            }
        });
    for (auto& th : threads) th.join();
}

}  // namespace

TEST(Engine, TheLogStaysBoundedUnderConcurrentWriters) {
    // Without checkpoints that let the log start again, 1,600 commits of a 3 KB row each write
    // more than 12 MB of log.
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-ckpt");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    start_engine_and_init(std::nullopt);
    write_big_rows(0, 400);
    EXPECT_LT(fs::file_size(dir / "tavrin.db-wal"), 8u * 1024 * 1024);
    EXPECT_GT(fs::file_size(dir / "tavrin.db"), 2u * 1024 * 1024);  // the rows reached the database file
    EXPECT_EQ(db::get_db(false)->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), 1600);
    db::dispose_engine();
    fs::remove_all(dir);
}

TEST(Engine, TheLogStartsAgainOnceAReaderHoldingOldFramesEnds) {
    // While a reader keeps an old snapshot the log cannot start again and grows; once it ends,
    // the log must start again instead of growing for ever (the hard length's retry, the
    // checkpoint thread's rounds after blocked ones).
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-ckpt-reader");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    start_engine_and_init(std::nullopt);
    auto reader = db::get_db(false);
    EXPECT_EQ(reader->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), 0);
    write_big_rows(0, 300);
    const auto held = fs::file_size(dir / "tavrin.db-wal");
    EXPECT_GT(held, 8u * 1024 * 1024);  // nothing could start again while the reader lived
    EXPECT_EQ(reader->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), 0);  // its snapshot
    reader.reset();
    write_big_rows(100000, 500);  // alone, ~20 MB of log
    EXPECT_LT(fs::file_size(dir / "tavrin.db-wal"), held + 4u * 1024 * 1024);
    EXPECT_EQ(db::get_db(false)->query_one("SELECT COUNT(*) AS n FROM test_things")->at("n"), 3200);
    db::dispose_engine();
    fs::remove_all(dir);
}

namespace {

// Runs SQL in another program (the system's Python), as someone looking into the file with a
// tool of their own would; returns the first value it reads.
std::string read_in_other_program(const fs::path& db, const std::string& sql) {
    std::string cmd = "/usr/bin/python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1], timeout=30); "
                      "print(c.execute(sys.argv[2]).fetchall()[0][0]); c.close()\" ";
    cmd.append("'").append(db.string()).append("' '").append(sql).append("'");
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST(Engine, AnotherProgramClosingTheDatabaseLeavesTheServersLogInPlace) {
    // A program that closes its connection while it believes itself the file's only user
    // copies the log into the database and removes it. The server holds the file open all the
    // time, so that must never happen; if it did, the server would write on into a removed log
    // that nobody else sees and that is gone after a crash.
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-other-program");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    start_engine_and_init(std::nullopt);
    write_big_rows(0, 300);  // long enough for the checkpoint thread's rounds
    EXPECT_EQ(read_in_other_program(dir / "tavrin.db", "SELECT count(*) FROM test_things"), "1200");
    EXPECT_TRUE(fs::exists(dir / "tavrin.db-wal"));
    {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, created_at) VALUES (?, ?)", {"after", core::utcnow()});
        s->commit();
    }
    EXPECT_EQ(read_in_other_program(dir / "tavrin.db", "SELECT count(*) FROM test_things"), "1201");
    db::dispose_engine();
    fs::remove_all(dir);
}

namespace {

// Waits until `n` writers queue for the write lock (they are blocked behind the open writer).
void wait_for_queued(db::Engine& engine, int n) {
    for (int i = 0; i < 2000 && engine.queued_writers() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine.queued_writers(), n);
}

int64_t things_named(const std::string& name) {
    return db::get_db(false)
        ->query_one("SELECT COUNT(*) AS n FROM test_things WHERE name = ?", {name})
        ->at("n")
        .get<int64_t>();
}

}  // namespace

TEST(Engine, QueuedWritersShareOneTransactionAndAFailingOneIsRolledBackAlone) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-batch");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    start_engine_and_init(std::nullopt);
    auto engine = db::current_engine();
    engine->set_batch_limits({32, std::chrono::seconds(30)});  // a slow machine must not end the batch early
    {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, code, created_at) VALUES ('first', 'taken', ?)", {core::utcnow()});
        s->commit();
    }

    // The first writer holds the write lock while two others queue behind it: one of them
    // breaks a unique constraint.
    auto first = db::get_db(true);
    first->execute("INSERT INTO test_things (name, created_at) VALUES ('a', ?)", {core::utcnow()});
    std::string failed_with;
    bool saved_c = false;
    std::thread failing([&] {
        auto s = db::get_db(true);
        try {
            s->execute("INSERT INTO test_things (name, created_at) VALUES ('b-before', ?)", {core::utcnow()});
            s->execute("INSERT INTO test_things (name, code, created_at) VALUES ('b', 'taken', ?)", {core::utcnow()});
            s->commit();
        } catch (const db::DbError& e) {
            failed_with = e.what();
        }
    });
    std::thread other([&] {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, created_at) VALUES ('c', ?)", {core::utcnow()});
        s->commit();
        saved_c = true;
    });
    wait_for_queued(*engine, 2);
    const auto batches = engine->batches_committed();
    first->commit();  // returns only once the shared transaction is committed and on disk
    failing.join();
    other.join();

    EXPECT_EQ(engine->batches_committed(), batches + 1);  // one COMMIT for the three writers
    EXPECT_NE(failed_with.find("UNIQUE"), std::string::npos) << failed_with;
    EXPECT_TRUE(saved_c);
    EXPECT_EQ(things_named("a"), 1);
    EXPECT_EQ(things_named("c"), 1);
    EXPECT_EQ(things_named("b-before"), 0);  // the failing writer's earlier change went with it
    EXPECT_EQ(things_named("b"), 0);

    // A lone writer commits at once, in a transaction of its own.
    {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, created_at) VALUES ('alone', ?)", {core::utcnow()});
        s->commit();
    }
    EXPECT_EQ(engine->batches_committed(), batches + 2);
    EXPECT_EQ(things_named("alone"), 1);
    first.reset();
    engine.reset();
    db::dispose_engine();
    fs::remove_all(dir);
}

TEST(Engine, AFailureThatEndsTheSharedTransactionFailsEveryWriterInIt) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-batch-lost");
    env.set("TAVRIN_DATA_DIR", dir.string());
    paths::configure_paths();
    db::register_table(kThings);
    start_engine_and_init(std::nullopt);
    auto engine = db::current_engine();
    engine->set_batch_limits({32, std::chrono::seconds(30)});
    {
        // A conflict clause of ROLLBACK makes SQLite end the whole transaction, as a full disk does.
        auto s = db::get_db(true);
        s->execute("CREATE TABLE strict_codes (code TEXT UNIQUE ON CONFLICT ROLLBACK)");
        s->execute("INSERT INTO strict_codes (code) VALUES ('x')");
        s->commit();
    }

    auto first = db::get_db(true);
    first->execute("INSERT INTO test_things (name, created_at) VALUES ('waiting', ?)", {core::utcnow()});
    bool failed = false, later_refused = false;
    std::thread breaking([&] {
        auto s = db::get_db(true);
        try {
            s->execute("INSERT INTO strict_codes (code) VALUES ('x')");
        } catch (const db::DbError&) {
            failed = true;
        }
        // Nothing more runs for it: outside the transaction it would be saved on its own.
        try {
            s->execute("INSERT INTO test_things (name, created_at) VALUES ('after', ?)", {core::utcnow()});
        } catch (const db::DbError&) {
            later_refused = true;
        }
        EXPECT_THROW(s->commit(), db::DbError);
    });
    wait_for_queued(*engine, 1);
    const auto batches = engine->batches_committed();
    EXPECT_THROW(first->commit(), db::DbError);  // its change was rolled back with the others
    breaking.join();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(later_refused);
    EXPECT_EQ(engine->batches_committed(), batches);
    EXPECT_EQ(things_named("waiting"), 0);
    EXPECT_EQ(things_named("after"), 0);

    // The next writer starts a transaction of its own.
    {
        auto s = db::get_db(true);
        s->execute("INSERT INTO test_things (name, created_at) VALUES ('next', ?)", {core::utcnow()});
        s->commit();
    }
    EXPECT_EQ(things_named("next"), 1);
    first.reset();
    engine.reset();
    db::dispose_engine();
    fs::remove_all(dir);
}

// A create reads its row back as a copy and makes it a Row after the commit: the Row must be the
// one query() gives, every kind of value and a repeated name included, also once the statement has
// been reset and stepped again for another row.
TEST(Connection, ARowCopyMakesTheRowAQueryGives) {
    db::Connection c(":memory:", "");
    const std::string sql =
        "SELECT 7 AS a, -3.25 AS b, 'a\"b' AS c, NULL AS d, X'00ff' AS e, X'' AS f, '' AS g, "
        "'Ä' || char(0) || 'x' AS h, 9223372036854775807 AS i, 1e400 AS j, ? AS a";
    for (const auto& p : {json(12), json("zwölf")}) {
        auto expected = c.query(sql, {p}).at(0);
        std::optional<db::RowCopy> copy;
        c.each(sql, {p}, [&](const db::RowView& row) { copy.emplace(row); });
        c.query(sql, {json("another")});
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->to_row(), expected);
        EXPECT_EQ(copy->to_row().dump(), expected.dump());
    }
}

TEST(LogFlush, AFailedFlushIsReportedToEveryLaterCommit) {
    // The log's folder is a plain file: opening the log fails with ENOTDIR, as a failing disk would.
    auto dir = test::make_temp_dir("tavrin-flush");
    std::ofstream(dir / "not-a-folder") << "x";
    db::LogFlush flush((dir / "not-a-folder" / "tavrin.db-wal").string());
    EXPECT_THROW(flush.wait_durable(flush.committed()), db::DbError);
    // The system may have dropped what it failed to write: no later commit is confirmed either.
    EXPECT_THROW(flush.wait_durable(flush.committed()), db::DbError);
    EXPECT_EQ(flush.flushes(), 0u);

    db::LogFlush missing((dir / "gone.db-wal").string());  // no log: nothing to flush
    EXPECT_NO_THROW(missing.wait_durable(missing.committed()));
    fs::remove_all(dir);
}

TEST(EncryptionState, SettingsFileLegacyPasswordAndValidation) {
    EnvGuard env;
    auto dir = test::make_temp_dir("tavrin-enc");
    env.set("TAVRIN_DATA_DIR", dir.string());
    env.set("TAVRIN_CREDENTIAL_STORE", "file");
    paths::configure_paths();

    // No file: off, and no password validates, the empty one included.
    EXPECT_FALSE(db::is_encryption_enabled());
    EXPECT_FALSE(db::validate_password(""));
    EXPECT_FALSE(db::validate_password("x"));

    // An older installation: enabled with password_b64 ("geheim-ä" in UTF-8).
    settings::write_json_file(dir / "encryption_settings.json",
                              {{"enabled", true}, {"password_b64", "Z2VoZWltLcOk"}});
    EXPECT_TRUE(db::is_encryption_enabled());
    EXPECT_EQ(db::get_current_password(), std::optional<std::string>("geheim-ä"));
    EXPECT_TRUE(db::validate_password("geheim-ä"));
    EXPECT_FALSE(db::validate_password("geheim-a"));
    // The legacy form moved into the credential store and left the settings file.
    auto file = settings::read_json_file(dir / "encryption_settings.json");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->contains("password_b64"));
    EXPECT_EQ(db::get_current_password(), std::optional<std::string>("geheim-ä"));

    // Invalid JSON is an error wherever it is read.
    std::ofstream(dir / "encryption_settings.json") << "{not json";
    EXPECT_ANY_THROW(db::is_encryption_enabled());
    fs::remove_all(dir);
}

TEST(Time, StoredFormsAnswerAsUtcWithZ) {
    struct Case {
        std::string stored, api;
    } cases[] = {
        {"2024-03-01 10:20:30.123456", "2024-03-01T10:20:30.123456Z"},
        {"2024-03-01 10:20:30", "2024-03-01T10:20:30Z"},
        {"2024-03-01T10:20:30", "2024-03-01T10:20:30Z"},
        {"2024-03-01T12:20:30+02:00", "2024-03-01T10:20:30Z"},
        {"2024-03-01T10:20:30.5Z", "2024-03-01T10:20:30.500000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::ensure_utc(c.stored), c.api) << c.stored;
    auto now = core::utcnow();
    EXPECT_EQ(now.size(), 26u);
    EXPECT_EQ(now[10], ' ');
}
