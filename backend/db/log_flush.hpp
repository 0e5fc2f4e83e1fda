#pragma once
// Group commit for the write-ahead log. Connections commit with synchronous=NORMAL, which writes
// the transaction to the -wal file without flushing it; before a session reports success it
// waits here until one flush of that file covers its commit. Commits that arrive while a flush is
// under way are covered together by the next one, so eight writers pay for about one flush
// between them instead of one each.
//
// Why this is as durable as synchronous=FULL for every answered commit: the log is appended in
// commit order, and a flush started after a commit's frames were written makes them, and all
// before them, durable. After a power cut SQLite replays frames only while their salt matches the
// log header and their running checksum holds, so frames written but not yet flushed (or torn)
// read as absent: the database is what the last answered commit left, or later. A log restarted
// after a checkpoint gets a new salt and its header is flushed by SQLite itself before new
// frames follow. Checkpoints run on the engine's Checkpointer thread and, for the last frames,
// in the writer; wherever they run, they are SQLite's own with synchronous=NORMAL, which flushes
// the log before copying frames into the database file (so the file never holds a page of a
// transaction the log could still lose) and flushes the database file before marking the log
// as wholly copied, the only state in which a writer may start it again and overwrite frames.
// A checkpoint stopped part way leaves the log whole; after a crash it is replayed from its start.
// SQLCipher encrypts page contents only; the frame headers and checksums work as above.
#include <cstdint>
#include <string>

#include "backend/core/mutex.hpp"

namespace tavrin::db {

class LogFlush {
public:
    explicit LogFlush(std::string wal_path) : wal_path_(std::move(wal_path)) {}

    // Called right after a COMMIT, while the write lock is still held, so that tickets follow
    // the order of the transactions in the log.
    std::uint64_t committed() EXCLUDES(mu_);
    // Returns once a flush that began after the commit of `ticket` has ended. Throws DbError when
    // the flush failed; a failed flush leaves the log's state unknown (the system may have dropped
    // the unwritten pages), so every later wait fails too until the engine is created again.
    void wait_durable(std::uint64_t ticket) EXCLUDES(mu_);

    // Flushes done so far (for the log's statistics and the tests).
    std::uint64_t flushes() EXCLUDES(mu_);

private:
    void flush_file(int& err) const;

    const std::string wal_path_;
    core::Mutex mu_;
    core::CondVar done_;
    std::uint64_t committed_ GUARDED_BY(mu_) = 0;
    std::uint64_t durable_ GUARDED_BY(mu_) = 0;
    std::uint64_t flushes_ GUARDED_BY(mu_) = 0;
    bool flushing_ GUARDED_BY(mu_) = false;
    int failed_errno_ GUARDED_BY(mu_) = 0;  // sticky after the first failed flush
};

}  // namespace tavrin::db
