// What a COMMIT of the shared write transaction costs with the log's frames gathered into one
// write against SQLite writing each frame as two: two databases in the program's settings (log,
// synchronous=NORMAL, no automatic checkpoint), one opened through the gathering layer and one
// through the default VFS, the same transaction (PAGES pages changed, about what five creates
// change together) committed on each in turn. Only the COMMIT is timed; the logs are checkpointed
// between rounds outside the timing. Usage: wal_commit_bench [rounds] [pages] [dir] [key]
// (an empty dir: a new folder under the system's temporary folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include "backend/db/wal_writes.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void must(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : sqlite3_errmsg(db));
        std::exit(1);
    }
}

sqlite3* open_db(const fs::path& path, const char* vfs, const std::string& key) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK) {
        std::fprintf(stderr, "open %s failed\n", path.c_str());
        std::exit(1);
    }
    if (!key.empty()) {
        sqlite3_key(db, key.data(), static_cast<int>(key.size()));
        must(db, "PRAGMA cipher_page_size = 4096; PRAGMA kdf_iter = 4000");
    }
    must(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
    // One row per page, so the transaction below changes the pages it names.
    must(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v BLOB)");
    must(db, "INSERT INTO t(v) SELECT zeroblob(3500) FROM (WITH RECURSIVE n(i) AS "
             "(SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4000) SELECT i FROM n)");
    must(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    return db;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    const int pages = argc > 2 ? std::atoi(argv[2]) : 85;
    const fs::path dir = argc > 3 && *argv[3] ? fs::path(argv[3]) : fs::temp_directory_path() / "tavrin-wal-commit-bench";
    const std::string key = argc > 4 ? argv[4] : "";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Side {
        const char* name;
        const char* vfs;
        sqlite3* db = nullptr;
        std::vector<double> us;
    } sides[] = {{"gathered", tavrin::db::wal_writes_vfs()}, {"per frame", nullptr}};
    for (auto& s : sides) s.db = open_db(dir / (std::string(s.vfs ? "gathered" : "plain") + ".db"), s.vfs, key);
    for (int r = 0; r < rounds; ++r) {
        // Alternating which side goes first, so neither always meets a warmer cache.
        for (int k = 0; k < 2; ++k) {
            auto& s = sides[(r + k) % 2];
            must(s.db, "BEGIN");
            for (int p = 0; p < pages; ++p)
                must(s.db, "UPDATE t SET v = randomblob(3500) WHERE id = " + std::to_string(1 + (r * 131 + p * 47) % 4000));
            const auto t0 = Clock::now();
            must(s.db, "COMMIT");
            s.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (r % 50 == 49) must(s.db, "PRAGMA wal_checkpoint(TRUNCATE)");
        }
    }
    std::printf("COMMIT of %d changed pages, %d rounds%s:\n", pages, rounds, key.empty() ? "" : ", keyed");
    for (auto& s : sides) {
        std::printf("  %-10s p50 %7.1f us   p90 %7.1f us   p99 %7.1f us\n", s.name, percentile(s.us, 0.5),
                    percentile(s.us, 0.9), percentile(s.us, 0.99));
        sqlite3_close(s.db);
    }
    fs::remove_all(dir);
    return 0;
}
