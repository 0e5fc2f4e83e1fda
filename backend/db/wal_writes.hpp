#pragma once
// A file layer under SQLite for the write-ahead log: SQLite writes every frame of the log as two
// writes (its 24-byte header, then the page), and a commit of the shared write transaction is
// tens of frames written while the write lock is held. The layer gathers the consecutive frames
// of a transaction in memory and writes them with one system call when the frame that marks the
// commit is complete, and before any other operation on the log file (a read of a spilled page,
// a sync, a truncation, its size, closing it), so the file sees the same bytes in the same order
// relative to everything else; only the number of writes changes. Every other file (the
// database, its shared memory, temporary files) is the underlying VFS's own, untouched.
#include <cstddef>

namespace tavrin::db {

// The VFS the program's database connections open with: the default VFS with the log's writes
// gathered. Registered on the first call (not as the default); null when SQLite has no default VFS.
const char* wal_writes_vfs();

// Registers a gathering layer named `name` over the registered VFS `base` and returns `name`
// (null when `base` is unknown). Registering a name again returns it without a new layer.
const char* register_wal_writes(const char* name, const char* base);

// Bytes of a transaction's frames held at most before they are written: a larger transaction is
// written in pieces of about this size.
inline constexpr std::size_t kWalGatherBytes = std::size_t{4} << 20;

}  // namespace tavrin::db
