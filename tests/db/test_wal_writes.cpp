// The log's write layer: a commit's frames reach the file as one write, a transaction larger than
// the page cache (pages spilled to the log, read back, written again) is kept exactly, the file is
// a log SQLite recovers after a crash, and a failed write fails the commit as before.
#include <gtest/gtest.h>

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/db/wal_writes.hpp"
#include "tests/support/test_server.hpp"

namespace fs = std::filesystem;

namespace {

// A VFS over the default one that records the writes made to log files and can make them fail,
// as a full disk or a failing device would.
struct Recorder {
    std::vector<std::pair<sqlite3_int64, int>> writes;  // offset, bytes
    int fail_with = SQLITE_OK;
    int fail_errno = 0;
};
Recorder g_recorder;
sqlite3_vfs g_recording{};
sqlite3_vfs* g_default = nullptr;

struct RecordedFile {
    sqlite3_file self;
    sqlite3_file* real;
};
constexpr std::size_t kRealAt = (sizeof(RecordedFile) + 15) & ~std::size_t{15};
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<RecordedFile*>(f)->real; }

sqlite3_io_methods g_recorded_methods{};

int recorded_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
    if (g_recorder.fail_with != SQLITE_OK) {
        errno = g_recorder.fail_errno;
        return g_recorder.fail_with;
    }
    g_recorder.writes.emplace_back(offset, n);
    return real_of(f)->pMethods->xWrite(real_of(f), data, n, offset);
}

int recording_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    if (!(flags & SQLITE_OPEN_WAL)) return g_default->xOpen(g_default, name, file, flags, out);
    auto* f = reinterpret_cast<RecordedFile*>(file);
    file->pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
    int rc = g_default->xOpen(g_default, name, f->real, flags, out);
    if (rc != SQLITE_OK) return rc;
    if (!g_recorded_methods.iVersion) {
        // The real file's methods, the write recorded; every other call reaches the real file
        // through the forwarding functions below.
        g_recorded_methods = *f->real->pMethods;
        g_recorded_methods.iVersion = 1;
        g_recorded_methods.xClose = [](sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); };
        g_recorded_methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
            return real_of(f)->pMethods->xRead(real_of(f), d, n, o);
        };
        g_recorded_methods.xWrite = recorded_write;
        g_recorded_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
            return real_of(f)->pMethods->xTruncate(real_of(f), s);
        };
        g_recorded_methods.xSync = [](sqlite3_file* f, int fl) { return real_of(f)->pMethods->xSync(real_of(f), fl); };
        g_recorded_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
            return real_of(f)->pMethods->xFileSize(real_of(f), s);
        };
        g_recorded_methods.xLock = [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); };
        g_recorded_methods.xUnlock = [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); };
        g_recorded_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r);
        };
        g_recorded_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return real_of(f)->pMethods->xFileControl(real_of(f), op, a);
        };
        g_recorded_methods.xSectorSize = [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); };
        g_recorded_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
        };
    }
    file->pMethods = &g_recorded_methods;
    return SQLITE_OK;
}

// "recording" writes straight through; "gathering" is the layer over it.
const char* gathering_vfs() {
    static const char* name = [] {
        g_default = sqlite3_vfs_find(nullptr);
        g_recording = *g_default;
        g_recording.zName = "recording";
        g_recording.szOsFile = static_cast<int>(kRealAt) + g_default->szOsFile;
        g_recording.xOpen = recording_open;
        sqlite3_vfs_register(&g_recording, 0);
        return tavrin::db::register_wal_writes("gathering", "recording");
    }();
    return name;
}

struct Db {
    sqlite3* db = nullptr;
    Db(const fs::path& path, const char* vfs, const std::string& key = {}) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
        if (!key.empty()) {
            // Keyed as the program keys its database (its page size; the key derivation's cost
            // does not matter here).
            EXPECT_EQ(sqlite3_key(db, key.data(), static_cast<int>(key.size())), SQLITE_OK);
            ok("PRAGMA cipher_page_size = 4096");
        }
    }
    ~Db() { sqlite3_close(db); }
    int run(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    void ok(const std::string& sql) { ASSERT_EQ(run(sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db); }
    std::string text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string out;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    // The program's settings: the log, flushed by the program after the commit, no automatic
    // checkpoint (so the log keeps what the commit wrote).
    void as_the_program() {
        EXPECT_EQ(text("PRAGMA journal_mode = WAL"), "wal");
        ok("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
    }
};

// The database and its log as a crash would leave them (the log not checkpointed), opened by a
// connection of its own that must recover the log.
fs::path crash_copy(const fs::path& db, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(db, dir / "copy.db");
    fs::copy_file(fs::path(db.string() + "-wal"), dir / "copy.db-wal");
    return dir / "copy.db";
}

// ~20 pages of rows written in one transaction.
const char* kTwentyPages = "BEGIN; INSERT INTO t(v) SELECT randomblob(3000) FROM (WITH RECURSIVE n(i) AS "
                           "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20) SELECT i FROM n); ";

}  // namespace

TEST(WalWrites, ACommitsFramesReachTheLogAsOneWriteAndRecoverAfterACrash) {
    for (const std::string key : {"", "a key"}) {
        SCOPED_TRACE(key.empty() ? "plain" : "keyed");
        auto dir = tavrin::test::make_temp_dir("tavrin-walwrites");
        const auto path = dir / "t.db";
        Db db(path, gathering_vfs(), key);
        db.as_the_program();
        db.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        db.ok("INSERT INTO t(v) VALUES (randomblob(100))");  // the log's header is written and synced

        // The same commit through the layer and straight through: SQLite alone writes each frame
        // as a header and a page.
        std::vector<size_t> writes;
        for (const char* vfs : {gathering_vfs(), "recording"}) {
            Db writer(path, vfs, key);
            writer.as_the_program();
            writer.ok(kTwentyPages);
            g_recorder.writes.clear();
            writer.ok("COMMIT");
            writes.push_back(g_recorder.writes.size());
            if (std::string(vfs) == "gathering") {
                const int frame = std::stoi(writer.text("PRAGMA page_size")) + 24;
                ASSERT_EQ(g_recorder.writes.size(), 1u);
                EXPECT_EQ(g_recorder.writes[0].second % frame, 0);
                EXPECT_GE(g_recorder.writes[0].second / frame, 20);
            }
        }
        EXPECT_GE(writes[1], 40u);

        // Another connection sees the commits at once, and so does a recovery of the copied files.
        Db reader(path, nullptr, key);
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "41");
        Db recovered(crash_copy(path, dir / "crash"), nullptr, key);
        EXPECT_EQ(recovered.text("SELECT count(*) FROM t"), "41");
        EXPECT_EQ(recovered.text("PRAGMA integrity_check"), "ok");
        fs::remove_all(dir);
    }
}

TEST(WalWrites, ATransactionLargerThanThePageCacheIsKeptExactly) {
    for (const std::string key : {"", "a key"}) {
        SCOPED_TRACE(key.empty() ? "plain" : "keyed");
        auto dir = tavrin::test::make_temp_dir("tavrin-walspill");
        const auto path = dir / "t.db";
        Db db(path, gathering_vfs(), key);
        db.as_the_program();
        // Twenty pages of cache for ~2,000 pages (8 MB, more than the layer holds at once): SQLite
        // spills pages to the log mid-transaction, reads them back and writes some of them again.
        db.ok("PRAGMA cache_size = 20");
        db.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB, n INTEGER)");
        db.ok("BEGIN");
        db.ok("INSERT INTO t(v, n) SELECT zeroblob(3000), i FROM (WITH RECURSIVE n(i) AS "
              "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000) SELECT i FROM n)");
        db.ok("UPDATE t SET n = n * 2 WHERE id % 3 = 0");
        // 1 + ... + 2000, and the multiples of three once more.
        constexpr long long kSum = 2000LL * 2001 / 2 + 3LL * 666 * 667 / 2;
        EXPECT_EQ(db.text("SELECT sum(n) FROM t"), std::to_string(kSum));
        g_recorder.writes.clear();
        db.ok("COMMIT");
        // Pages written twice in the transaction make SQLite rewrite the frame headers from the
        // first of them on (their checksums), the commit frame's last.
        bool rewrote = false;
        for (size_t i = 1; i < g_recorder.writes.size(); ++i)
            rewrote = rewrote || g_recorder.writes[i].first < g_recorder.writes[i - 1].first;
        EXPECT_TRUE(rewrote);
        {
            Db recovered(crash_copy(path, dir / "crash"), nullptr, key);
            EXPECT_EQ(recovered.text("SELECT sum(n) FROM t"), std::to_string(kSum));
            EXPECT_EQ(recovered.text("PRAGMA integrity_check"), "ok");
        }
        db.ok("UPDATE t SET n = n + 1 WHERE id <= 10");  // a small commit after the large one

        const std::string expected = std::to_string(kSum + 10);
        EXPECT_EQ(db.text("SELECT sum(n) FROM t"), expected);
        Db reader(path, nullptr, key);
        EXPECT_EQ(reader.text("SELECT sum(n) FROM t"), expected);
        EXPECT_EQ(reader.text("SELECT count(*) FROM t WHERE length(v) = 3000"), "2000");
        Db recovered(crash_copy(path, dir / "crash2"), nullptr, key);
        EXPECT_EQ(recovered.text("SELECT sum(n) FROM t"), expected);
        EXPECT_EQ(recovered.text("PRAGMA integrity_check"), "ok");
        fs::remove_all(dir);
    }
}

TEST(WalWrites, AFailedWriteFailsTheCommitWithItsOwnCode) {
    struct Case {
        int code;
        int err;
    } cases[] = {{SQLITE_FULL, ENOSPC}, {SQLITE_IOERR_WRITE, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto dir = tavrin::test::make_temp_dir("tavrin-walfail");
        const auto path = dir / "t.db";
        Db db(path, gathering_vfs());
        db.as_the_program();
        db.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        db.ok("INSERT INTO t(v) VALUES (randomblob(100))");

        db.ok(kTwentyPages);
        g_recorder.fail_with = c.code;
        g_recorder.fail_errno = c.err;
        const int rc = db.run("COMMIT");
        g_recorder.fail_with = SQLITE_OK;
        EXPECT_EQ(rc, c.code & 0xff);
        EXPECT_EQ(sqlite3_extended_errcode(db.db), c.code);
        if (!sqlite3_get_autocommit(db.db)) db.ok("ROLLBACK");

        // Nothing of the failed commit is seen, and the same commit succeeds once the device writes.
        Db reader(path, nullptr);
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "1");
        db.ok(kTwentyPages);
        db.ok("COMMIT");
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "21");
        EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
        fs::remove_all(dir);
    }
}
