#include "backend/db/checkpointer.hpp"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "backend/core/log.hpp"
#include "backend/db/connection.hpp"

namespace tavrin::db {
namespace {

// How long writers wait at the hard length for readers still using the log's old frames.
constexpr int kHardWaitMs = 100;
// Between rounds that readers kept from reaching the log's end.
constexpr auto kBlockedPause = std::chrono::milliseconds(2);
// After a hard attempt that readers defeated.
constexpr auto kHardBackOff = std::chrono::seconds(1);

// Writes the database file's pages to disk ahead of the writer's last step, whose own flush of
// the file then has little left to do under the write lock. Durability does not depend on it.
// Through SQLite's own handle of the file: closing a descriptor of our own would drop every lock
// this process holds on the file, and another program closing the database would then take
// itself for its only user and remove the log the server still writes.
void preflush(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return;
    (void)file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

}  // namespace

Checkpointer::Checkpointer(std::string path, std::string key, Limits limits)
    : path_(std::move(path)), key_(std::move(key)), limits_(limits) {}

Checkpointer::~Checkpointer() { stop(); }

void Checkpointer::stop() {
    {
        core::MutexLock lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Checkpointer::after_commit(sqlite3* writer, int frames) {
    if (frames < last_frames_) {
        // The log started again: what the thread learnt about the old one no longer applies.
        core::MutexLock lock(mu_);
        ++log_starts_;
        caught_up_ = false;
    }
    last_frames_ = frames;
    if (frames < limits_.start_frames) return;
    const bool past_hard = frames >= limits_.hard_frames && std::chrono::steady_clock::now() >= next_hard_try_;
    bool finish_now = false;
    {
        core::MutexLock lock(mu_);
        if (stopping_) return;
        finish_now = past_hard || (caught_up_ && frames - caught_up_at_ <= limits_.finish_frames);
        caught_up_ = false;
        if (finish_now) {
            // SQLite lets one checkpoint run at a time and does not wait for another: let a round
            // under way end first (at the hard length only; after a round that caught up the
            // thread waits for this decision).
            writer_copying_ = true;
            while (running_) round_done_.wait(lock);
        } else {
            requested_ = true;
            if (!started_) {
                try {
                    thread_ = std::thread([this] { run(); });
                    started_ = true;
                } catch (const std::system_error& e) {
                    // No thread to spare: the hard length still bounds the log.
                    log::get("tavrin.database")->warn("Log checkpoint thread not started: {}", e.what());
                }
            }
        }
    }
    if (!finish_now) {
        wake_.notify_one();
        return;
    }
    const bool done = finish(writer, past_hard);
    {
        core::MutexLock lock(mu_);
        writer_copying_ = false;
    }
    wake_.notify_one();
    // Readers hold old frames (a long export, a backup): writers do not wait at every commit
    // while the log cannot start again.
    if (!done && past_hard) next_hard_try_ = std::chrono::steady_clock::now() + kHardBackOff;
}

bool Checkpointer::finish(sqlite3* writer, bool hard) {
    int log = 0, copied = 0;
    // RESTART also waits for readers that still use the log's frames, so the next transaction
    // starts the log again; PASSIVE copies what it can without waiting.
    if (hard) sqlite3_busy_timeout(writer, kHardWaitMs);
    int rc = sqlite3_wal_checkpoint_v2(writer, "main", hard ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE,
                                       &log, &copied);
    if (hard) sqlite3_busy_timeout(writer, kBusyTimeoutMs);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        log::get("tavrin.database")->warn("Log checkpoint failed: {}", sqlite3_errstr(rc));
    return rc == SQLITE_OK && log == copied;
}

void Checkpointer::run() {
    std::unique_ptr<Connection> conn;
    int copied_before = 0;
    bool warned = false;
    core::MutexLock lock(mu_);
    while (true) {
        while (!stopping_ && !(requested_ && !writer_copying_)) wake_.wait(lock);
        if (stopping_) break;
        requested_ = false;
        running_ = true;
        const auto starts = log_starts_;
        lock.unlock();
        int rc = SQLITE_ERROR, log = 0, copied = 0;
        try {
            if (!conn) conn = std::make_unique<Connection>(path_, key_, Connection::Journal::Wal);
            rc = sqlite3_wal_checkpoint_v2(conn->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && !warned) {
                log::get("tavrin.database")->warn("Log checkpoint failed: {}", sqlite3_errstr(rc));
                warned = true;
            }
        } catch (const std::exception& e) {
            if (!warned) log::get("tavrin.database")->warn("Log checkpoint connection failed: {}", e.what());
            warned = true;
        }
        lock.lock();
        running_ = false;
        lock.unlock();
        round_done_.notify_all();
        if (rc == SQLITE_OK && copied != copied_before) preflush(conn->handle());
        if (rc == SQLITE_OK) copied_before = copied;
        lock.lock();
        if (rc == SQLITE_OK && starts == log_starts_ && log > 0 && copied == log) {
            // Caught up with the log as it was when the round began: the next commit decides
            // whether its writer copies the rest or another round runs.
            caught_up_ = true;
            caught_up_at_ = log;
            requested_ = false;
        } else if (rc != SQLITE_BUSY && !stopping_) {
            // Readers kept the round from the log's end, or it failed: the next round after a
            // pause, not at once, so a long reader does not keep this thread spinning.
            auto until = std::chrono::steady_clock::now() + (rc == SQLITE_OK ? kBlockedPause : std::chrono::seconds(1));
            while (!stopping_ && wake_.wait_until(lock, until) != std::cv_status::timeout) {
            }
        }
    }
    lock.unlock();
    conn.reset();
}

}  // namespace tavrin::db
