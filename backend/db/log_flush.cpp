#include "backend/db/log_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/db/connection.hpp"

namespace tavrin::db {

std::uint64_t LogFlush::committed() {
    core::MutexLock lock(mu_);
    return ++committed_;
}

std::uint64_t LogFlush::flushes() {
    core::MutexLock lock(mu_);
    return flushes_;
}

void LogFlush::flush_file(int& err) const {
    err = 0;
    // Opened for each flush: the log file is removed when the last connection closes and made
    // anew by the next, and a kept descriptor would then flush a file nobody writes. A missing
    // file means its content was checkpointed (and flushed) into the database before removal.
    int fd = ::open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) err = errno;
        return;
    }
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
    ::close(fd);
}

void LogFlush::wait_durable(std::uint64_t ticket) {
    core::MutexLock lock(mu_);
    while (durable_ < ticket && failed_errno_ == 0) {
        if (flushing_) {
            done_.wait(lock);
            continue;
        }
        // This caller leads: one flush for every commit counted so far; those arriving while it
        // runs wait for the next.
        flushing_ = true;
        const auto upto = committed_;
        lock.unlock();
        int err = 0;
        flush_file(err);
        lock.lock();
        flushing_ = false;
        if (err != 0) {
            failed_errno_ = err;
            log::get("tavrin.database")
                ->error("Flushing the database log {} failed: {}; changes are no longer confirmed until restart",
                        wal_path_, std::strerror(err));
        } else {
            ++flushes_;
            if (upto > durable_) durable_ = upto;
        }
        done_.notify_all();
    }
    if (durable_ < ticket)
        throw DbError(SQLITE_IOERR_FSYNC, fmt::format("flush of the database log: {}", std::strerror(failed_errno_)),
                      failed_errno_);
}

}  // namespace tavrin::db
