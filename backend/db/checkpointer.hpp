#pragma once
// Copies the write-ahead log into the database file on a thread and connection of its own, so
// that writers do not pay for it while they hold the write lock.
//
// A log only starts again from its beginning when a write transaction begins while every frame
// of it has been copied; under continuous writers a checkpoint running beside them never gets
// there, because they append while it copies. So the copying is split: the thread copies in
// rounds (SQLite's PASSIVE checkpoint) while writers go on, and once a round has caught up to
// within a few frames of the log's end, the next writer to commit copies that rest itself, with
// the write lock held and nothing appended meanwhile, and the transaction after it starts the log
// again. When the log still passes a hard length (the thread fell behind, or readers kept it from
// finishing), the committing writer makes everyone wait until the log can start again.
//
// Durability is SQLite's own: every checkpoint, here or in the writer, flushes the log before it
// copies frames into the database file, and flushes the database file before it marks the log as
// fully copied; only then may a writer start the log again and overwrite old frames. A partial
// round leaves the database file unflushed but the log intact, and after a crash the log is
// replayed from its start.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "backend/core/mutex.hpp"

struct sqlite3;

namespace tavrin::db {

// Lengths of the log in frames (a page each).
struct LogLimits {
    int start_frames = 1000;  // the thread starts copying at this length
    int finish_frames = 256;  // a writer copies the rest when no more than this remains
    int hard_frames = 1800;   // beyond this, writers wait for the log to start again
};

class Checkpointer {
public:
    using Limits = LogLimits;
    Checkpointer(std::string path, std::string key, Limits limits = {});
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Called by the writer right after each COMMIT, with the write lock held, on the writer's
    // connection and the log's length in frames (SQLite's WAL hook tells it). Copies the rest of
    // the log there when the thread has caught up or the hard length is passed; otherwise wakes
    // the thread when the log is long enough. Failures are logged, never thrown: the commit has
    // succeeded and the log is copied later.
    void after_commit(sqlite3* writer, int frames) EXCLUDES(mu_);

    // Ends the thread and closes its connection.
    void stop() EXCLUDES(mu_);

private:
    void run() EXCLUDES(mu_);
    bool finish(sqlite3* writer, bool hard);

    const std::string path_;
    const std::string key_;
    const Limits limits_;
    core::Mutex mu_;
    core::CondVar wake_;
    bool started_ GUARDED_BY(mu_) = false;
    bool stopping_ GUARDED_BY(mu_) = false;
    bool requested_ GUARDED_BY(mu_) = false;
    bool running_ GUARDED_BY(mu_) = false;         // a round is under way
    bool writer_copying_ GUARDED_BY(mu_) = false;  // a writer copies the rest; no round starts
    core::CondVar round_done_;
    // The last round copied the whole log as it was when the round began (`caught_up_at` frames).
    bool caught_up_ GUARDED_BY(mu_) = false;
    int caught_up_at_ GUARDED_BY(mu_) = 0;
    std::uint64_t log_starts_ GUARDED_BY(mu_) = 0;  // times the log was seen starting again
    // Touched only by the writer (write lock held). After a hard attempt that readers kept from
    // finishing (a long export, a backup), writers do not wait again for a while: the log cannot
    // start again before such a reader ends, and waiting at every commit would stop the writers.
    std::chrono::steady_clock::time_point next_hard_try_{};
    int last_frames_ = 0;
    std::thread thread_;
};

}  // namespace tavrin::db
