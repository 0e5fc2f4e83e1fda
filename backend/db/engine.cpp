#include "backend/db/engine.hpp"

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <utility>

namespace tavrin::db {
namespace {

constexpr size_t kMaxIdle = 32;

core::Mutex g_engine_mu;
std::shared_ptr<Engine> g_engine GUARDED_BY(g_engine_mu);

// SQLite's WAL hook: called inside each COMMIT of the writer with the log's length in frames.
// Setting it also turns off SQLite's automatic checkpoint, which would copy the log inside
// COMMIT with the write lock held; the engine's Checkpointer does that work instead.
int note_log_length(void* frames, sqlite3*, const char*, int n) {
    *static_cast<int*>(frames) = n;
    return SQLITE_OK;
}

}  // namespace

Engine::Engine(std::string path, std::string password)
    : path_(std::move(path)),
      password_(std::move(password)),
      log_flush_(path_ + "-wal"),
      checkpointer_(path_, password_) {}

Engine::~Engine() { close_all(); }

std::unique_ptr<Connection> Engine::acquire() {
    {
        core::MutexLock lock(mu_);
        if (closed_) throw NotInitialized();
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
    }
    return std::make_unique<Connection>(path_, password_, Connection::Journal::Wal);
}

void Engine::release(std::unique_ptr<Connection> c) {
    if (!c) return;
    if (c->in_transaction()) {
        try {
            c->exec("ROLLBACK");
        } catch (...) {
            return;  // a connection in an unknown state is dropped
        }
    }
    c->release_id_sets();
    core::MutexLock lock(mu_);
    if (closed_ || idle_.size() >= kMaxIdle) return;
    idle_.push_back(std::move(c));
}

void Engine::close_all() {
    {
        core::MutexLock lock(mu_);
        closed_ = true;
        idle_.clear();
    }
    // The writers' connection goes once no writer uses it, after the transaction it holds open
    // for queued writers is committed.
    auto writers = stop_writers();
    checkpointer_.stop();
    drop_writer();
}

std::unique_lock<std::mutex> Engine::stop_writers() {
    std::unique_lock<std::mutex> lock(write_mu_);
    if (open_) commit_batch();
    return lock;
}

void Engine::set_batch_limits(BatchLimits limits) {
    auto writers = stop_writers();
    limits_ = limits;
}

namespace {
thread_local bool t_background = false;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void mark_background_thread() { t_background = true; }

bool Engine::writers_contended_within(std::chrono::milliseconds window) const {
    const auto at = contended_at_.load(std::memory_order_relaxed);
    return at != 0 && steady_ns() - at < std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
}

std::unique_lock<std::mutex> Engine::lock_writes() {
    std::unique_lock<std::mutex> lock(write_mu_, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    if (!t_background) contended_at_.store(steady_ns(), std::memory_order_relaxed);
    ++queued_;
    lock.lock();
    --queued_;
    return lock;
}

Connection& Engine::writer() {
    if (!writer_) {
        {
            core::MutexLock lock(mu_);
            if (closed_) throw NotInitialized();
        }
        writer_ = std::make_unique<Connection>(path_, password_, Connection::Journal::Wal);
        log_frames_ = -1;
        if (!writer_->flushes_at_commit()) sqlite3_wal_hook(writer_->handle(), note_log_length, &log_frames_);
    }
    return *writer_;
}

void Engine::drop_writer() noexcept { writer_.reset(); }

std::shared_ptr<WriteBatch> Engine::join_batch() {
    auto& c = writer();
    if (!open_) {
        // IMMEDIATE: the database's write lock is taken now, so another process that writes
        // makes this writer wait at the start instead of failing at its first change.
        c.control("BEGIN IMMEDIATE");
        open_ = std::make_shared<WriteBatch>();
        open_since_ = std::chrono::steady_clock::now();
    }
    try {
        c.control("SAVEPOINT tavrin_member");
    } catch (...) {
        // Nothing of this writer is in the transaction; the members before it still need their
        // commit.
        if (c.in_transaction()) end_member(false);
        else end_batch(std::current_exception());
        throw;
    }
    ++open_->members;
    return open_;
}

void Engine::end_member(bool may_wait) {
    if (!open_) return;
    // The rollback journal flushes at every COMMIT and makes readers wait for it: no sharing.
    const bool keep = may_wait && !writer_->flushes_at_commit() && queued_.load() > 0 &&
                      open_->members < limits_.members &&
                      std::chrono::steady_clock::now() - open_since_ < limits_.age;
    if (!keep) commit_batch();
}

namespace {

void publish(core::Mutex& mu, core::CondVar& done, WriteBatch& batch, std::uint64_t ticket, bool durable,
             std::exception_ptr error) {
    {
        core::MutexLock lock(mu);
        batch.ended = true;
        batch.ticket = ticket;
        batch.durable_at_commit = durable;
        batch.error = std::move(error);
    }
    done.notify_all();
}

}  // namespace

void Engine::commit_batch() {
    auto batch = std::move(open_);
    open_.reset();
    std::uint64_t ticket = 0;
    std::exception_ptr error;
    bool durable = false;
    try {
        writer_->control("COMMIT");
        durable = writer_->flushes_at_commit();
        // Taken before the next writer may commit, so tickets follow the log's order.
        if (!durable) ticket = log_flush_.committed();
        ++batches_;
    } catch (...) {
        error = std::current_exception();
        try {
            if (writer_->in_transaction()) writer_->exec("ROLLBACK");
        } catch (...) {
            drop_writer();
        }
    }
    const bool committed = !error;
    publish(batch_mu_, batch_done_, *batch, ticket, durable, std::move(error));
    // The members go on to their flush meanwhile; the lock stays held, so when the log is to
    // start again nothing is appended before the rest of it is copied.
    if (committed && writer_ && log_frames_ >= 0) checkpointer_.after_commit(writer_->handle(), log_frames_);
}

void Engine::end_batch(std::exception_ptr error) {
    auto batch = std::move(open_);
    open_.reset();
    if (writer_) {
        try {
            if (writer_->in_transaction()) writer_->exec("ROLLBACK");
            writer_->release_id_sets();
        } catch (...) {
            drop_writer();
        }
    }
    if (batch) publish(batch_mu_, batch_done_, *batch, 0, false, std::move(error));
}

Session::Session(std::shared_ptr<Engine> engine, bool write) : engine_(std::move(engine)), write_(write) {}

Session::~Session() {
    try {
        rollback();
    } catch (...) {
    }
    if (conn_) engine_->release(std::move(conn_));
}

[[noreturn]] void Session::throw_lost() {
    if (batch_ && batch_->error) std::rethrow_exception(batch_->error);
    throw DbError(SQLITE_ABORT, "the transaction was rolled back");
}

Connection& Session::connection() {
    if (!write_) {
        if (!conn_) conn_ = engine_->acquire();
        if (!begun_) {
            conn_->control("BEGIN");
            begun_ = true;
        }
        return *conn_;
    }
    if (!begun_) {
        write_lock_ = engine_->lock_writes();
        try {
            batch_ = engine_->join_batch();
        } catch (...) {
            write_lock_.unlock();
            throw;
        }
        begun_ = true;
    }
    // The shared transaction ended under this writer (one of its statements made SQLite roll
    // it back): nothing more may run, or it would run outside any transaction.
    if (batch_->ended) throw_lost();
    if (!engine_->writer_->in_transaction()) {
        // Rolled back by a statement run on the connection directly.
        engine_->end_batch(std::make_exception_ptr(DbError(SQLITE_ABORT, "the transaction was rolled back")));
        throw_lost();
    }
    return *engine_->writer_;
}

template <class F>
decltype(auto) Session::run(F&& f) {
    auto& c = connection();
    if (!write_) return f(c);
    try {
        return f(c);
    } catch (...) {
        // Some failures (a full disk, an I/O error, a conflict clause of ROLLBACK) end the whole
        // transaction, not only the statement: every writer sharing it has failed with it.
        if (!c.in_transaction() && engine_->open_ == batch_) engine_->end_batch(std::current_exception());
        throw;
    }
}

int64_t Session::execute(const std::string& sql, const Params& params) {
    return run([&](Connection& c) { return c.execute(sql, params); });
}

std::vector<Row> Session::query(const std::string& sql, const Params& params) {
    return run([&](Connection& c) { return c.query(sql, params); });
}

void Session::each(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& fn) {
    run([&](Connection& c) { c.each(sql, params, fn); });
}

std::optional<Row> Session::query_one(const std::string& sql, const Params& params) {
    return run([&](Connection& c) { return c.query_one(sql, params); });
}


int64_t Session::last_insert_id() { return connection().last_insert_rowid(); }

void Session::undo_member() {
    auto& c = *engine_->writer_;
    try {
        c.control("ROLLBACK TO tavrin_member");
        c.control("RELEASE tavrin_member");
        c.release_id_sets();
    } catch (...) {
        engine_->end_batch(std::current_exception());
        return;
    }
    if (!c.in_transaction())
        engine_->end_batch(std::make_exception_ptr(DbError(SQLITE_ABORT, "the transaction was rolled back")));
}

void Session::wait_for(const std::shared_ptr<WriteBatch>& batch) {
    {
        core::MutexLock lock(engine_->batch_mu_);
        while (!batch->ended) engine_->batch_done_.wait(lock);
    }
    if (batch->error) std::rethrow_exception(batch->error);
    // The flush runs without the write lock; the next writers' commits join it or the next one.
    if (!batch->durable_at_commit) engine_->log_flush().wait_durable(batch->ticket);
}

void Session::commit() {
    if (!begun_) return;
    begun_ = false;
    if (!write_) {
        conn_->control("COMMIT");
        return;
    }
    auto batch = std::move(batch_);
    if (batch->ended) {
        write_lock_.unlock();
        batch_ = std::move(batch);
        throw_lost();
    }
    auto& c = *engine_->writer_;
    try {
        c.release_id_sets();
        // Checked at COMMIT otherwise, where it would fail every writer of the batch.
        if (c.deferred_violations()) throw DbError(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed");
        c.control("RELEASE tavrin_member");
    } catch (...) {
        undo_member();
        engine_->end_member(true);
        write_lock_.unlock();
        throw;
    }
    engine_->end_member(true);
    write_lock_.unlock();
    wait_for(batch);
}

void Session::rollback() {
    if (!begun_) return;
    begun_ = false;
    if (!write_) {
        if (conn_ && conn_->in_transaction()) conn_->exec("ROLLBACK");
        return;
    }
    auto batch = std::move(batch_);
    if (!batch->ended) {
        undo_member();
        engine_->end_member(true);
    }
    write_lock_.unlock();
}

void create_db_engine(const std::optional<std::string>& password) {
    bool encrypted = password && !password->empty();
    auto engine = std::make_shared<Engine>(paths::db_path().string(), encrypted ? *password : std::string());
    std::shared_ptr<Engine> old;
    {
        core::MutexLock lock(g_engine_mu);
        old = std::exchange(g_engine, engine);
    }
    // Closed outside the lock: closing waits for a writer still at work, which may look up the
    // engine meanwhile.
    if (old) old->close_all();
    log::get("tavrin.database")->info("Database engine created (encrypted={})", encrypted ? "True" : "False");
}

void dispose_engine() {
    std::shared_ptr<Engine> old;
    {
        core::MutexLock lock(g_engine_mu);
        old = std::move(g_engine);
        g_engine.reset();
    }
    if (old) old->close_all();
}

std::shared_ptr<Engine> current_engine() {
    core::MutexLock lock(g_engine_mu);
    return g_engine;
}

std::unique_ptr<Session> get_db(bool write) {
    auto engine = current_engine();
    if (!engine) throw NotInitialized();
    return std::make_unique<Session>(std::move(engine), write);
}

}  // namespace tavrin::db
