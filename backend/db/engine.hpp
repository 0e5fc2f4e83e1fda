#pragma once
// The one database engine of the process: a pool of (keyed) connections to DB_PATH, and the
// session that each request gets. Connections are reused because keying one costs a full key
// derivation.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/mutex.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/log_flush.hpp"

namespace tavrin::db {

// No engine exists (before start-up or while the database file is being converted).
struct NotInitialized : std::runtime_error {
    NotInitialized() : std::runtime_error("Database not initialized. App may be locked.") {}
};

class Engine {
public:
    Engine(std::string path, std::string password);
    ~Engine();

    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> c);
    void close_all();
    bool encrypted() const { return !password_.empty(); }
    // Writers of this process queue here, in order, instead of polling SQLite's lock.
    std::mutex& write_mutex() { return write_mu_; }
    const std::string& path() const { return path_; }
    // Commits of this engine's connections become durable here (group commit).
    LogFlush& log_flush() { return log_flush_; }

private:
    const std::string path_;
    const std::string password_;
    LogFlush log_flush_;
    core::Mutex mu_;
    // Held by a writing Session from its first statement to its commit or rollback, across calls,
    // which a scoped capability cannot describe: left to std::mutex and unique_lock.
    std::mutex write_mu_;
    std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;
};

// One transaction for one request. The transaction begins at the first statement; IMMEDIATE
// when the request may write, so concurrent writers queue on the database lock instead of
// failing on a lock upgrade. Whatever is not committed is rolled back when the session ends.
class Session {
public:
    Session(std::shared_ptr<Engine> engine, bool write);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int64_t execute(const std::string& sql, const Params& params = {});
    std::vector<Row> query(const std::string& sql, const Params& params = {});
    std::optional<Row> query_one(const std::string& sql, const Params& params = {});
    void each(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& fn);
    int64_t last_insert_id();
    // Returns once the commit is on disk (a write session waits for the log flush covering it).
    void commit();
    void rollback();
    bool dirty() const { return begun_; }
    bool writes() const { return write_; }
    Connection& connection();  // begins the transaction when none is open

private:
    std::shared_ptr<Engine> engine_;
    std::unique_ptr<Connection> conn_;
    std::unique_lock<std::mutex> write_lock_;
    bool write_;
    bool begun_ = false;
};

void create_db_engine(const std::optional<std::string>& password = std::nullopt);
void dispose_engine();
std::shared_ptr<Engine> current_engine();  // null when none

// A session for one request; throws NotInitialized when no engine exists.
std::unique_ptr<Session> get_db(bool write = true);

}  // namespace tavrin::db
