#include "backend/db/connection.hpp"

#include <algorithm>
#include "backend/core/json_exact.hpp"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cerrno>
#include <cctype>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "backend/db/wal_writes.hpp"

namespace tavrin::db {

bool DbError::disk_full() const {
    // The system error number is only SQLite's last one: it speaks for this error only when the
    // error is a failed file operation.
    return (code & 0xff) == SQLITE_FULL ||
           ((code & 0xff) == SQLITE_IOERR && (sys_errno == ENOSPC || sys_errno == EFBIG || sys_errno == EDQUOT));
}

namespace {

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(rc, fmt::format("{}: {}", what, msg), db ? sqlite3_system_errno(db) : 0);
}

// A statement prepared for one use only.
struct OwnedStmt {
    sqlite3_stmt* s = nullptr;
    ~OwnedStmt() { sqlite3_finalize(s); }
};

// A cached statement in use: reset and unbound when the use ends, whatever the outcome.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

void bind_all(sqlite3* db, sqlite3_stmt* s, const Params& params) {
    int i = 1;
    for (const auto& p : params) {
        int rc;
        if (p.is_null()) rc = sqlite3_bind_null(s, i);
        else if (p.is_boolean()) rc = sqlite3_bind_int64(s, i, p.get<bool>() ? 1 : 0);
        else if (p.is_number_integer()) rc = sqlite3_bind_int64(s, i, p.get<int64_t>());
        else if (p.is_number_unsigned()) rc = sqlite3_bind_int64(s, i, static_cast<int64_t>(p.get<uint64_t>()));
        else if (p.is_number_float()) rc = sqlite3_bind_double(s, i, p.get<double>());
        else if (p.is_string()) {
            // The parameters outlive the statement's use (it is reset and unbound before the
            // caller's values go), so SQLite need not copy them.
            const auto& str = p.get_ref<const std::string&>();
            rc = sqlite3_bind_text(s, i, str.data(), static_cast<int>(str.size()), SQLITE_STATIC);
        } else if (p.is_binary()) {
            const auto& b = p.get_binary();
            rc = sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        } else {
            auto text = core::dump_json_exact(p);
            rc = sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(db, rc, "bind");
        ++i;
    }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, "prepare");
    return s;
}

nlohmann::ordered_json column_value(sqlite3_stmt* s, int c) {
    switch (sqlite3_column_type(s, c)) {
        case SQLITE_NULL: return nullptr;
        case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(s, c));
        case SQLITE_FLOAT: return sqlite3_column_double(s, c);
        case SQLITE_BLOB: {
            auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s, c));
            return nlohmann::ordered_json::binary(std::vector<uint8_t>(p, p + sqlite3_column_bytes(s, c)));
        }
        default: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, c)));
        }
    }
}

Row read_row(sqlite3_stmt* s) {
    Row row = Row::object();
    int n = sqlite3_column_count(s);
    // Room for every column at once: the object copies its values whenever it grows.
    row.get_ref<Row::object_t&>().reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) row[sqlite3_column_name(s, c)] = column_value(s, c);
    return row;
}

}  // namespace

void apply_cipher_key(sqlite3* db, const std::string& key) {
    int rc = sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK) fail(db, rc, "key");
    char* err = nullptr;
    auto pragmas = fmt::format("PRAGMA cipher_page_size = {}; PRAGMA kdf_iter = {};", kCipherPageSize,
                               kKdfIterations);
    rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string m = err ? err : "";
        sqlite3_free(err);
        throw DbError(rc, "cipher parameters: " + m);
    }
}

namespace {
// Ids kept for reuse by all connections together (8 bytes each).
std::atomic<int64_t> g_reusable_ids{0};
constexpr int64_t kMaxReusableIdsAll = int64_t{1} << 19;
}  // namespace

struct Connection::IdSets {
    ~IdSets() { g_reusable_ids -= static_cast<int64_t>(reusable_ids); }
    std::vector<IdSet> sets;  // by slot, read by the SQL functions
    struct Reusable {
        std::string key;
        IdSet ids;
        int64_t data_version = 0;
        int64_t own_changes = 0;
    };
    std::vector<Reusable> reusable;  // the most recent last
    size_t reusable_ids = 0;
};

namespace {

using IdSetList = std::vector<std::shared_ptr<const std::vector<int64_t>>>;

// The set of the slot given as the first argument; null (with the error set) when there is none.
// A slot that was never kept, or was dropped, is an error, never an empty set.
const std::vector<int64_t>* id_set_of(sqlite3_context* ctx, sqlite3_value* slot_value) {
    const auto& sets = *static_cast<const IdSetList*>(sqlite3_user_data(ctx));
    auto slot = sqlite3_value_int64(slot_value);
    if (sqlite3_value_type(slot_value) != SQLITE_INTEGER || slot < 0 || static_cast<uint64_t>(slot) >= sets.size()) {
        sqlite3_result_error(ctx, "no such id set", -1);
        return nullptr;
    }
    return sets[static_cast<size_t>(slot)].get();
}

// in_id_set(slot, id): 1 when the id is in the set, else 0 (also for a NULL or non-integer id).
void in_id_set(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* ids = id_set_of(ctx, argv[0]);
    if (!ids) return;
    bool in = sqlite3_value_type(argv[1]) == SQLITE_INTEGER &&
              std::binary_search(ids->begin(), ids->end(), sqlite3_value_int64(argv[1]));
    sqlite3_result_int(ctx, in ? 1 : 0);
}

// id_set_size(slot): the number of ids in the set.
void id_set_size(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (const auto* ids = id_set_of(ctx, argv[0])) sqlite3_result_int64(ctx, static_cast<int64_t>(ids->size()));
}

}  // namespace

Connection::Connection(const std::string& path, const std::string& key, Journal journal)
    : id_sets_(std::make_unique<IdSets>()) {
    // SQLite's memory statistics take one global lock on every allocation; with many request
    // threads that lock, not the queries, bounds the throughput. It must be set before first use.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // The program's database writes its log through the layer that gathers a commit's frames.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             journal == Journal::Wal ? wal_writes_vfs() : nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError(rc, "open: " + msg);
    }
    try {
        if (!key.empty()) apply_cipher_key(db_, key);
        // Writers wait for each other instead of failing at once.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        bound_page_cache();
        apply_journal_settings(journal);
        // Used only in queries, never in the schema (triggers, views), so outside tools that
        // lack it still read and write the file.
        struct Function {
            const char* name;
            int args;
            void (*fn)(sqlite3_context*, int, sqlite3_value**);
        };
        for (const auto& f : {Function{"in_id_set", 2, in_id_set}, Function{"id_set_size", 1, id_set_size}}) {
            rc = sqlite3_create_function_v2(db_, f.name, f.args, SQLITE_UTF8, &id_sets_->sets, f.fn, nullptr, nullptr,
                                            nullptr);
            if (rc != SQLITE_OK) fail(db_, rc, fmt::format("register {}", f.name));
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void Connection::bound_page_cache() {
    // Every pooled connection keeps its own page cache, and sixteen busy clients hold seventeen
    // connections: SQLite's 2 MiB default would be ~35 MiB of the server's memory (more with the
    // temporary match tables). Pages beyond the bound are read again from the operating system's
    // file cache, which costs the list requests no measurable time (the scale bench).
    exec(fmt::format("PRAGMA cache_size = -{0}; PRAGMA temp.cache_size = -{0}", kPageCacheKiB));
}

void Connection::apply_journal_settings(Journal journal) {
    if (journal == Journal::Wal) {
        // Write-ahead log: readers never wait for the writer, and a commit costs one flush of the
        // log instead of the rollback journal's several. The mode is stored in the file; asking
        // again on every connection also converts a file an older version left in rollback mode.
        auto mode = query_one("PRAGMA journal_mode = WAL");
        std::string got = mode && !mode->empty() && mode->begin()->is_string() ? mode->begin()->get<std::string>() : "";
        if (got != "wal") {
            // A file system without shared memory (some network shares) cannot hold a WAL
            // database: keep the rollback journal with FULL, which flushes at every commit.
            log::get("tavrin.database")->warn("Write-ahead logging unavailable (journal mode {}); using the rollback journal",
                                             got.empty() ? "unknown" : got);
            exec("PRAGMA synchronous = FULL");
            return;
        }
        // NORMAL: COMMIT writes the log without flushing it, and the session flushes it after
        // releasing the write lock, one flush for every commit made meanwhile (group commit).
        // The answer still waits for the flush, so a saved transaction survives a power cut
        // exactly as with FULL; the log's checksums and salts make a torn tail read as absent.
        exec("PRAGMA synchronous = NORMAL");
        flushes_at_commit_ = false;
    }
    // Other files are opened without touching them (a probe reports a wrong key itself); SQLite's
    // default for them is already FULL.
}

Connection::~Connection() {
    clear_statements();
    if (db_) sqlite3_close_v2(db_);
}

void Connection::exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string m = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DbError(rc, m, sqlite3_system_errno(db_));
    }
}

sqlite3_stmt* Connection::cached(const std::string& sql) {
    // Requests repeat the same statements; preparing one costs about as much as running a small
    // insert. SQLite prepares a cached statement again by itself after a schema change.
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    if (statements_.size() >= kMaxCachedStatements) clear_statements();
    auto* s = prepare(db_, sql);
    statements_.emplace(sql, s);
    return s;
}

bool Connection::cacheable(const std::string& sql) {
    // Only queries and changes of rows: a PRAGMA's answer is fixed when it is prepared (a cached
    // table_info would miss a column added since), and schema statements run once.
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    auto word = core::to_lower(std::string_view(sql).substr(i, 7));
    for (const char* k : {"select", "insert", "update", "delete", "with", "replace"})
        if (word.starts_with(k)) return true;
    return false;
}

int64_t Connection::keep_id_set(IdSet ids) {
    id_sets_->sets.push_back(std::move(ids));
    return static_cast<int64_t>(id_sets_->sets.size() - 1);
}

void Connection::release_id_sets() { id_sets_->sets.clear(); }

int64_t Connection::data_version() {
    auto row = query_one("PRAGMA data_version");
    if (!row || row->empty() || !row->begin()->is_number_integer()) throw DbError(SQLITE_ERROR, "data_version unreadable");
    return row->begin()->get<int64_t>();
}

Connection::IdSet Connection::reusable_ids(const std::string& key) {
    auto& kept = id_sets_->reusable;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const IdSets::Reusable& r) { return r.key == key; });
    if (it == kept.end()) return nullptr;
    // data_version moves when another connection committed; this connection's own writes (also
    // those rolled back) move its change count.
    if (it->own_changes != sqlite3_total_changes(db_) || it->data_version != data_version()) {
        forget_reusable(static_cast<size_t>(it - kept.begin()));
        return nullptr;
    }
    std::rotate(it, it + 1, kept.end());  // the most recently used last
    return kept.back().ids;
}

void Connection::forget_reusable(size_t index) {
    auto& kept = id_sets_->reusable;
    id_sets_->reusable_ids -= kept[index].ids->size();
    g_reusable_ids -= static_cast<int64_t>(kept[index].ids->size());
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
}

void Connection::keep_reusable_ids(const std::string& key, IdSet ids) {
    // Up to this many ids per connection, idle ones included, and a bound for all together.
    constexpr size_t kMaxReusableIds = 65536;
    auto& kept = id_sets_->reusable;
    const auto n = ids->size();
    if (n > kMaxReusableIds) return;
    IdSets::Reusable entry{key, std::move(ids), data_version(), sqlite3_total_changes(db_)};
    if (auto it = std::find_if(kept.begin(), kept.end(), [&](const IdSets::Reusable& r) { return r.key == key; });
        it != kept.end())
        forget_reusable(static_cast<size_t>(it - kept.begin()));
    while (!kept.empty() && (id_sets_->reusable_ids + n > kMaxReusableIds ||
                             g_reusable_ids + static_cast<int64_t>(n) > kMaxReusableIdsAll))
        forget_reusable(0);
    if (g_reusable_ids + static_cast<int64_t>(n) > kMaxReusableIdsAll) return;
    id_sets_->reusable_ids += n;
    g_reusable_ids += static_cast<int64_t>(n);
    kept.push_back(std::move(entry));
}

void Connection::clear_statements() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    statements_.clear();
}

int64_t Connection::run(sqlite3_stmt* s, const Params& params) {
    bind_all(db_, s, params);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(db_, rc, "step");
    return sqlite3_changes(db_);
}

std::vector<Row> Connection::collect(sqlite3_stmt* s, const Params& params) {
    bind_all(db_, s, params);
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) rows.push_back(read_row(s));
    if (rc != SQLITE_DONE) fail(db_, rc, "step");
    return rows;
}

void Connection::control(const std::string& sql) {
    Stmt st{cached(sql)};
    int rc = sqlite3_step(st.s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw DbError(rc, sqlite3_errmsg(db_), sqlite3_system_errno(db_));
}

int64_t Connection::execute(const std::string& sql, const Params& params) {
    if (!cacheable(sql)) {
        OwnedStmt own{prepare(db_, sql)};
        return run(own.s, params);
    }
    Stmt st{cached(sql)};
    return run(st.s, params);
}

std::vector<Row> Connection::query(const std::string& sql, const Params& params) {
    if (!cacheable(sql)) {
        OwnedStmt own{prepare(db_, sql)};
        return collect(own.s, params);
    }
    Stmt st{cached(sql)};
    return collect(st.s, params);
}

std::optional<Row> Connection::query_one(const std::string& sql, const Params& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void Connection::each(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& fn) {
    auto step_all = [&](sqlite3_stmt* s) {
        bind_all(db_, s, params);
        RowView row(s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) fn(row);
        if (rc != SQLITE_DONE) fail(db_, rc, "step");
    };
    if (!cacheable(sql)) {
        OwnedStmt own{prepare(db_, sql)};
        step_all(own.s);
        return;
    }
    Stmt st{cached(sql)};
    step_all(st.s);
}

bool RowView::is_null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
bool RowView::is_text(int c) const { return sqlite3_column_type(s_, c) == SQLITE_TEXT; }
bool RowView::is_integer(int c) const { return sqlite3_column_type(s_, c) == SQLITE_INTEGER; }

int RowView::type(int c) const { return sqlite3_column_type(s_, c); }

std::string_view RowView::text(int c) const {
    // Read as bytes, which converts a number to text as well: asking for text would first copy a
    // stored text to add a terminator.
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(s_, c))};
}

int64_t RowView::integer(int c) const { return sqlite3_column_int64(s_, c); }

nlohmann::ordered_json RowView::value(int c) const { return column_value(s_, c); }

int RowView::columns() const { return sqlite3_column_count(s_); }

std::string_view RowView::name(int c) const { return sqlite3_column_name(s_, c); }

RowCopy::RowCopy(const RowView& row) {
    const int n = row.columns();
    columns_.resize(static_cast<std::size_t>(n));
    auto append = [this](std::string_view part, std::size_t& at, std::size_t& size) {
        at = bytes_.size();
        size = part.size();
        bytes_.append(part);
    };
    for (int c = 0; c < n; ++c) {
        auto& col = columns_[static_cast<std::size_t>(c)];
        col.type = row.type(c);
        append(row.name(c), col.name_at, col.name_size);
        if (col.type == SQLITE_INTEGER) col.integer = row.integer(c);
        else if (col.type == SQLITE_FLOAT) col.real = row.value(c).get<double>();
        else if (col.type != SQLITE_NULL) append(row.text(c), col.bytes_at, col.bytes_size);
    }
}

Row RowCopy::to_row() const {
    // The same values as column_value() makes of the statement's columns.
    Row row = Row::object();
    row.get_ref<Row::object_t&>().reserve(columns_.size());
    for (const auto& col : columns_) {
        auto& v = row[std::string(bytes_, col.name_at, col.name_size)];
        switch (col.type) {
            case SQLITE_NULL: v = nullptr; break;
            case SQLITE_INTEGER: v = col.integer; break;
            case SQLITE_FLOAT: v = col.real; break;
            case SQLITE_BLOB: {
                auto p = reinterpret_cast<const uint8_t*>(bytes_.data() + col.bytes_at);
                v = Row::binary(std::vector<uint8_t>(p, p + col.bytes_size));
                break;
            }
            default: v = std::string(bytes_, col.bytes_at, col.bytes_size);
        }
    }
    return row;
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::deferred_violations() const {
    int current = 0, highest = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0) != SQLITE_OK) return false;
    return current > 0;
}

}  // namespace tavrin::db
