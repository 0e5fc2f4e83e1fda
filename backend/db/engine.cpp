#include "backend/db/engine.hpp"

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"

namespace tavrin::db {
namespace {

constexpr size_t kMaxIdle = 32;

core::Mutex g_engine_mu;
std::shared_ptr<Engine> g_engine GUARDED_BY(g_engine_mu);

}  // namespace

Engine::Engine(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)), log_flush_(path_ + "-wal") {}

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
    core::MutexLock lock(mu_);
    closed_ = true;
    idle_.clear();
}

Session::Session(std::shared_ptr<Engine> engine, bool write) : engine_(std::move(engine)), write_(write) {}

Session::~Session() {
    try {
        rollback();
    } catch (...) {
    }
    if (conn_) engine_->release(std::move(conn_));
}

Connection& Session::connection() {
    if (!conn_) conn_ = engine_->acquire();
    if (!begun_) {
        if (write_) write_lock_ = std::unique_lock<std::mutex>(engine_->write_mutex());
        try {
            conn_->exec(write_ ? "BEGIN IMMEDIATE" : "BEGIN");
        } catch (...) {
            if (write_lock_.owns_lock()) write_lock_.unlock();
            throw;
        }
        begun_ = true;
    }
    return *conn_;
}

int64_t Session::execute(const std::string& sql, const Params& params) { return connection().execute(sql, params); }

std::vector<Row> Session::query(const std::string& sql, const Params& params) {
    return connection().query(sql, params);
}

void Session::each(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& fn) {
    connection().each(sql, params, fn);
}

std::optional<Row> Session::query_one(const std::string& sql, const Params& params) {
    return connection().query_one(sql, params);
}


int64_t Session::last_insert_id() { return connection().last_insert_rowid(); }

void Session::commit() {
    if (!begun_) return;
    conn_->exec("COMMIT");
    begun_ = false;
    if (!write_lock_.owns_lock()) return;
    if (conn_->flushes_at_commit()) {
        write_lock_.unlock();
        return;
    }
    // The ticket is taken before the next writer may commit, so it follows the log's order; the
    // flush runs without the write lock, and the next writers' commits join it or the next one.
    // SQLite's automatic checkpoint stays inside COMMIT, with the write lock held: run beside
    // writers it would never catch up with the log, which could then never start again and grew
    // without bound.
    auto ticket = engine_->log_flush().committed();
    write_lock_.unlock();
    engine_->log_flush().wait_durable(ticket);
}

void Session::rollback() {
    if (!begun_) return;
    begun_ = false;
    try {
        if (conn_ && conn_->in_transaction()) conn_->exec("ROLLBACK");
    } catch (...) {
        if (write_lock_.owns_lock()) write_lock_.unlock();
        throw;
    }
    if (write_lock_.owns_lock()) write_lock_.unlock();
}

void create_db_engine(const std::optional<std::string>& password) {
    bool encrypted = password && !password->empty();
    auto engine = std::make_shared<Engine>(paths::db_path().string(), encrypted ? *password : std::string());
    {
        core::MutexLock lock(g_engine_mu);
        if (g_engine) g_engine->close_all();
        g_engine = engine;
    }
    log::get("tavrin.database")->info("Database engine created (encrypted={})", encrypted ? "True" : "False");
}

void dispose_engine() {
    core::MutexLock lock(g_engine_mu);
    if (g_engine) g_engine->close_all();
    g_engine.reset();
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
