#pragma once
// The one database engine of the process: a pool of (keyed) connections to DB_PATH, and the
// session that each request gets. Connections are reused because keying one costs a full key
// derivation.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/mutex.hpp"
#include "backend/db/checkpointer.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/log_flush.hpp"

namespace tavrin::db {

// No engine exists (before start-up or while the database file is being converted).
struct NotInitialized : std::runtime_error {
    NotInitialized() : std::runtime_error("Database not initialized. App may be locked.") {}
};

// The outcome of one shared write transaction (see Engine), set once by the writer that ends it.
struct WriteBatch {
    bool ended = false;
    bool durable_at_commit = false;   // the rollback journal: COMMIT itself flushed
    std::uint64_t ticket = 0;         // the log flush that makes the batch durable
    std::exception_ptr error;         // set when the batch's transaction was rolled back
    int members = 0;
};

// Marks the calling thread as doing background upkeep: its waits for the write lock are not
// counted as contention between writers.
void mark_background_thread();

class Engine {
public:
    Engine(std::string path, std::string password);
    ~Engine();

    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> c);
    void close_all();
    bool encrypted() const { return !password_.empty(); }
    const std::string& path() const { return path_; }
    // Commits of this engine's connections become durable here (group commit).
    LogFlush& log_flush() { return log_flush_; }

    // Stops every writer of this process for work on the live file from outside a session (a
    // restore): waits for the write lock and commits a shared transaction left open for writers
    // that queued. Writers queue behind the returned lock.
    std::unique_lock<std::mutex> stop_writers();

    // Writers waiting for the write lock, and shared transactions committed so far (for the
    // tests and the log's statistics).
    int queued_writers() const { return queued_.load(); }
    std::uint64_t batches_committed() const { return batches_.load(); }

    // Whether a writer had to wait for another within `window`: writers are keeping the write
    // lock busy. Background upkeep (the search windows) waits for such bursts to pass; its own
    // waits do not count (see mark_background_thread).
    bool writers_contended_within(std::chrono::milliseconds window) const;

    // A shared transaction stays open for writers that queue behind it up to this many members
    // or this age (from its start), so that its first member's answer is not held back long.
    struct BatchLimits {
        int members = 32;
        std::chrono::milliseconds age{10};
    };
    void set_batch_limits(BatchLimits limits);

private:
    friend class Session;
    // All below with the write lock held.
    std::unique_lock<std::mutex> lock_writes();
    Connection& writer();
    std::shared_ptr<WriteBatch> join_batch();
    void end_member(bool may_wait);
    void end_batch(std::exception_ptr error);
    void commit_batch();
    void drop_writer() noexcept;

    const std::string path_;
    const std::string password_;
    LogFlush log_flush_;
    Checkpointer checkpointer_;
    core::Mutex mu_;
    std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;

    // Writers take turns on one connection. When writers queue behind the one writing, they
    // share its transaction: each writes inside its own savepoint (a failing one is rolled back
    // alone), and the last of them commits for all, so a burst of creates pays one COMMIT, one
    // set of log pages and one flush. The transaction stays open only while someone queues, up
    // to a bound; a lone writer commits at once.
    // Held by a writing Session from its first statement to its end, across calls, which a
    // scoped capability cannot describe: left to std::mutex and unique_lock. The members below
    // are touched only with it held.
    std::mutex write_mu_;
    std::atomic<int> queued_{0};
    std::atomic<std::int64_t> contended_at_{0};  // steady clock, ns; 0 = never
    std::atomic<std::uint64_t> batches_{0};
    std::unique_ptr<Connection> writer_;
    int log_frames_ = -1;  // the log's length after the writer's last COMMIT (SQLite's WAL hook)
    std::shared_ptr<WriteBatch> open_;
    std::chrono::steady_clock::time_point open_since_;
    BatchLimits limits_;

    // Members waiting for the end of their batch.
    core::Mutex batch_mu_;
    core::CondVar batch_done_;
};

// One transaction for one request. A reading session begins its transaction at the first
// statement on a connection of its own. A writing session waits for the write lock at its first
// statement and writes inside its own savepoint of the writers' shared transaction; its commit
// returns once that transaction is committed and on disk, and a failure (its own, or one that
// rolled back the shared transaction) throws. Whatever is not committed is rolled back when the
// session ends.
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
    template <class F>
    decltype(auto) run(F&& f);
    void wait_for(const std::shared_ptr<WriteBatch>& batch);
    void undo_member();
    [[noreturn]] void throw_lost();

    std::shared_ptr<Engine> engine_;
    std::unique_ptr<Connection> conn_;  // a reading session's own
    std::unique_lock<std::mutex> write_lock_;
    std::shared_ptr<WriteBatch> batch_;  // a writing session's shared transaction
    bool write_;
    bool begun_ = false;
};

void create_db_engine(const std::optional<std::string>& password = std::nullopt);
void dispose_engine();
std::shared_ptr<Engine> current_engine();  // null when none

// A session for one request; throws NotInitialized when no engine exists.
std::unique_ptr<Session> get_db(bool write = true);

}  // namespace tavrin::db
