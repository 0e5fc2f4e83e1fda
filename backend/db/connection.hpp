#pragma once
// A thin RAII wrapper over one SQLite/SQLCipher connection. Parameters are always bound, never
// spliced into SQL text. Rows come back as JSON objects in column order.
#include <cstdint>
#include <functional>
#include <string_view>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin::db {

using Row = nlohmann::ordered_json;
using Params = std::vector<nlohmann::ordered_json>;

struct DbError : std::runtime_error {
    int code;
    int sys_errno = 0;  // what the operating system said, when a file operation failed
    DbError(int c, const std::string& msg, int e = 0) : std::runtime_error(msg), code(c), sys_errno(e) {}
    // The disk (or the file size the process may write) is full.
    bool disk_full() const;
};

// One row of a statement being stepped, valid only while its callback runs: for answers written
// straight from the rows, without a document per row.
class RowView {
public:
    explicit RowView(sqlite3_stmt* s) : s_(s) {}
    int type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    bool is_null(int column) const;
    bool is_text(int column) const;
    bool is_integer(int column) const;
    std::string_view text(int column) const;  // the value as text (numbers converted)
    int64_t integer(int column) const;
    nlohmann::ordered_json value(int column) const;  // as query() gives it
    int columns() const;
    std::string_view name(int column) const;

private:
    sqlite3_stmt* s_;
};

// A row's names and values copied out of its statement as they are, all bytes in one buffer, and
// made the Row that query() would give later: a writer copies what it reads back while it holds
// the write lock and builds the Row, many small allocations, after releasing it.
class RowCopy {
public:
    explicit RowCopy(const RowView& row);
    Row to_row() const;

private:
    struct Column {
        int type;
        int64_t integer = 0;
        double real = 0;
        std::size_t name_at = 0, name_size = 0;
        std::size_t bytes_at = 0, bytes_size = 0;
    };
    std::vector<Column> columns_;
    std::string bytes_;
};

class Connection {
public:
    // Opens (creating if needed) the file; with a non-empty key the connection is keyed through
    // the SQLCipher keying interface before anything else touches the file. The program's
    // database asks for the write-ahead log with synchronous=NORMAL, its commits made durable by
    // the engine's shared log flush (LogFlush); other files (backup copies, probes) are left as
    // they are (FULL), so that a copied file alone is the whole database.
    enum class Journal { Keep, Wal };
    Connection(const std::string& path, const std::string& key, Journal journal = Journal::Keep);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const std::string& sql);  // statements without parameters or results
    // A transaction statement (BEGIN, SAVEPOINT, RELEASE, COMMIT, ...) kept prepared: the writer
    // runs several of them for every request.
    void control(const std::string& sql);
    int64_t execute(const std::string& sql, const Params& params = {});  // changed rows
    std::vector<Row> query(const std::string& sql, const Params& params = {});
    std::optional<Row> query_one(const std::string& sql, const Params& params = {});
    void each(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& fn);
    int64_t last_insert_rowid() const;
    bool in_transaction() const;
    // False when a COMMIT leaves the write-ahead log unflushed: the committer must flush it (through
    // the engine's LogFlush) before telling anyone the data is saved.
    bool flushes_at_commit() const { return flushes_at_commit_; }
    // Sets of row ids a request gathered for its own queries (a search's matches, sorted, without
    // repeats), which SQL tests with in_id_set(slot, id) and counts with id_set_size(slot):
    // membership without copying the ids into a table. Only this connection's statements see
    // them; release_id_sets() drops them when the connection goes back to the pool.
    using IdSet = std::shared_ptr<const std::vector<int64_t>>;
    int64_t keep_id_set(IdSet ids);  // the slot to name in SQL
    void release_id_sets();
    // A set a read-only request may reuse: the one stored under the key while nothing has been
    // committed since, by this connection or any other (any writer, also outside the program).
    // Call both inside the read transaction the set is for. The kept sets are bounded in size.
    IdSet reusable_ids(const std::string& key);
    void keep_reusable_ids(const std::string& key, IdSet ids);
    // Foreign key violations of the open transaction that are checked only at its commit.
    bool deferred_violations() const;
    sqlite3* handle() const { return db_; }

private:
    static constexpr std::size_t kMaxCachedStatements = 256;
    void apply_journal_settings(Journal journal);
    void bound_page_cache();
    static bool cacheable(const std::string& sql);
    sqlite3_stmt* cached(const std::string& sql);
    int64_t run(sqlite3_stmt* s, const Params& params);
    std::vector<Row> collect(sqlite3_stmt* s, const Params& params);
    void clear_statements();
    sqlite3* db_ = nullptr;
    bool flushes_at_commit_ = true;
    struct IdSets;
    std::unique_ptr<IdSets> id_sets_;
    int64_t data_version();
    void forget_reusable(size_t index);
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Applies the cipher key and the parameters every keyed connection of the program uses.
void apply_cipher_key(sqlite3* db, const std::string& key);

inline constexpr int kCipherPageSize = 4096;
// How long a connection waits for another holding a lock it needs (writers of other processes).
inline constexpr int kBusyTimeoutMs = 15000;
// Page cache of each connection (main and temporary database), in KiB.
inline constexpr int kPageCacheKiB = 512;
inline constexpr int kKdfIterations = 256000;

}  // namespace tavrin::db
