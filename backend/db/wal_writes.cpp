#include "backend/db/wal_writes.hpp"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace tavrin::db {

namespace {

constexpr int kFrameHeaderBytes = 24;
// The unix VFS writes at most 128 KiB less one byte in one call (it masks the length to 17 bits),
// so a larger run goes down in pieces of whole pages below that.
constexpr std::size_t kWriteBytes = 31 * 4096;
// Above this the buffer is given back after a write: one large transaction should not keep
// megabytes for the small ones after it.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;

struct Layer {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::string name;
};

// The frames of the running transaction not yet written, contiguous from `start`.
struct Gathered {
    std::vector<unsigned char> bytes;
    sqlite3_int64 start = 0;
    // The header of the commit frame is in: the next write (its page) completes the commit.
    bool commit_pending = false;
    sqlite3_int64 end() const { return start + static_cast<sqlite3_int64>(bytes.size()); }
};

// What SQLite holds for an open log file; the underlying VFS's own file follows it.
struct LogFile {
    sqlite3_file self;  // first: SQLite sees this
    sqlite3_file* real;
    Gathered* gathered;
};

constexpr std::size_t kRealOffset = (sizeof(LogFile) + 15) & ~std::size_t{15};

LogFile* log_of(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }

Layer* layer_of(sqlite3_vfs* vfs) { return static_cast<Layer*>(vfs->pAppData); }

std::uint32_t big_endian_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Writes what is gathered with one write of the underlying file; its result is the result of the
// write SQLite made last, exactly as if each had gone through (SQLITE_FULL for a full disk, the
// system's error number left for SQLite to fetch).
int flush(LogFile* f) {
    auto& g = *f->gathered;
    if (g.bytes.empty()) return SQLITE_OK;
    int rc = SQLITE_OK;
    for (std::size_t at = 0; at < g.bytes.size() && rc == SQLITE_OK; at += kWriteBytes) {
        const auto n = std::min(kWriteBytes, g.bytes.size() - at);
        rc = f->real->pMethods->xWrite(f->real, g.bytes.data() + at, static_cast<int>(n),
                                       g.start + static_cast<sqlite3_int64>(at));
    }
    const int err = errno;
    g.commit_pending = false;
    if (g.bytes.capacity() > kKeptBufferBytes) std::vector<unsigned char>().swap(g.bytes);
    else g.bytes.clear();
    errno = err;
    return rc;
}

// False when the memory for it is not to be had: the write then goes through as it is.
bool gather(Gathered& g, const unsigned char* p, std::size_t n) noexcept {
    try {
        g.bytes.insert(g.bytes.end(), p, p + n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int log_close(sqlite3_file* file) {
    auto* f = log_of(file);
    int rc = flush(f);
    int closed = f->real->pMethods->xClose(f->real);
    delete f->gathered;
    f->gathered = nullptr;
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    auto* f = log_of(file);
    auto& g = *f->gathered;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto n = static_cast<std::size_t>(amount);
    if (!g.bytes.empty()) {
        if (offset == g.end() && g.bytes.size() + n <= kWalGatherBytes && gather(g, p, n)) {
            // The commit frame's page: the transaction is whole, and SQLite publishes it to the
            // readers as soon as this write returns, so it must be in the file by then.
            if (g.commit_pending) return flush(f);
            if (amount == kFrameHeaderBytes && big_endian_u32(p + 4) != 0) g.commit_pending = true;
            return SQLITE_OK;
        }
        if (int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    // Gathering starts only at the header of a frame that does not end a transaction: a commit
    // frame's header written alone (the checksums rewritten after a page was written twice) is
    // the transaction's last write and must not wait in memory.
    if (amount == kFrameHeaderBytes && big_endian_u32(p + 4) == 0 && gather(g, p, n)) {
        g.start = offset;
        return SQLITE_OK;
    }
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

// Every other operation on the log: what is gathered goes to the file first, so the operation
// sees the file as SQLite wrote it.
template <auto Method, class... Args>
int after_flush(sqlite3_file* file, Args... args) {
    auto* f = log_of(file);
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return (f->real->pMethods->*Method)(f->real, args...);
}

// Properties of the device, not operations on the file: nothing to write first.
int log_sector_size(sqlite3_file* file) {
    auto* f = log_of(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int log_device_characteristics(sqlite3_file* file) {
    auto* f = log_of(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

// Version 1: the log is never mapped into memory nor used for shared memory (both are the
// database file's), so SQLite asks a log file for nothing beyond these.
const sqlite3_io_methods kLogMethods = {
    1,
    log_close,
    after_flush<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
    log_write,
    after_flush<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    after_flush<&sqlite3_io_methods::xSync, int>,
    after_flush<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    after_flush<&sqlite3_io_methods::xLock, int>,
    after_flush<&sqlite3_io_methods::xUnlock, int>,
    after_flush<&sqlite3_io_methods::xCheckReservedLock, int*>,
    after_flush<&sqlite3_io_methods::xFileControl, int, void*>,
    log_sector_size,
    log_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int layer_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* base = layer_of(vfs)->base;
    // Every other file is the underlying VFS's own, in the same memory, with its own methods:
    // SQLite calls them directly.
    if (!(flags & SQLITE_OPEN_WAL)) return base->xOpen(base, name, file, flags, out_flags);
    auto* f = log_of(file);
    file->pMethods = nullptr;
    f->gathered = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    f->real->pMethods = nullptr;
    int rc = base->xOpen(base, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        return rc;
    }
    f->gathered = new (std::nothrow) Gathered;
    if (!f->gathered) {
        f->real->pMethods->xClose(f->real);
        return SQLITE_NOMEM;
    }
    file->pMethods = &kLogMethods;
    return SQLITE_OK;
}

int layer_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    auto* base = layer_of(vfs)->base;
    return base->xDelete(base, name, sync_dir);
}

int layer_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    auto* base = layer_of(vfs)->base;
    return base->xAccess(base, name, flags, out);
}

int layer_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    auto* base = layer_of(vfs)->base;
    return base->xFullPathname(base, name, n, out);
}

void* layer_dl_open(sqlite3_vfs* vfs, const char* name) {
    auto* base = layer_of(vfs)->base;
    return base->xDlOpen(base, name);
}

void layer_dl_error(sqlite3_vfs* vfs, int n, char* out) {
    auto* base = layer_of(vfs)->base;
    base->xDlError(base, n, out);
}

void (*layer_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    auto* base = layer_of(vfs)->base;
    return base->xDlSym(base, handle, symbol);
}

void layer_dl_close(sqlite3_vfs* vfs, void* handle) {
    auto* base = layer_of(vfs)->base;
    base->xDlClose(base, handle);
}

int layer_randomness(sqlite3_vfs* vfs, int n, char* out) {
    auto* base = layer_of(vfs)->base;
    return base->xRandomness(base, n, out);
}

int layer_sleep(sqlite3_vfs* vfs, int micros) {
    auto* base = layer_of(vfs)->base;
    return base->xSleep(base, micros);
}

int layer_current_time(sqlite3_vfs* vfs, double* out) {
    auto* base = layer_of(vfs)->base;
    return base->xCurrentTime(base, out);
}

int layer_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
    auto* base = layer_of(vfs)->base;
    return base->xGetLastError ? base->xGetLastError(base, n, out) : 0;
}

int layer_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    auto* base = layer_of(vfs)->base;
    return base->xCurrentTimeInt64(base, out);
}

int layer_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr fn) {
    auto* base = layer_of(vfs)->base;
    return base->xSetSystemCall(base, name, fn);
}

sqlite3_syscall_ptr layer_get_system_call(sqlite3_vfs* vfs, const char* name) {
    auto* base = layer_of(vfs)->base;
    return base->xGetSystemCall(base, name);
}

const char* layer_next_system_call(sqlite3_vfs* vfs, const char* name) {
    auto* base = layer_of(vfs)->base;
    return base->xNextSystemCall(base, name);
}

std::mutex g_register_mu;

const char* register_over(const char* name, sqlite3_vfs* base) {
    std::lock_guard lock(g_register_mu);
    if (sqlite3_vfs* known = sqlite3_vfs_find(name)) return known->zName;
    if (!base) return nullptr;
    // SQLite keeps the pointer for the life of the process.
    auto* layer = new Layer;
    layer->base = base;
    layer->name = name;
    auto& v = layer->vfs;
    v.iVersion = base->iVersion < 3 ? base->iVersion : 3;
    v.szOsFile = static_cast<int>(kRealOffset) + base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = layer->name.c_str();
    v.pAppData = layer;
    v.xOpen = layer_open;
    v.xDelete = layer_delete;
    v.xAccess = layer_access;
    v.xFullPathname = layer_full_pathname;
    v.xDlOpen = layer_dl_open;
    v.xDlError = layer_dl_error;
    v.xDlSym = layer_dl_sym;
    v.xDlClose = layer_dl_close;
    v.xRandomness = layer_randomness;
    v.xSleep = layer_sleep;
    v.xCurrentTime = layer_current_time;
    v.xGetLastError = layer_get_last_error;
    if (v.iVersion >= 2) v.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? layer_current_time_int64 : nullptr;
    if (v.iVersion >= 3) {
        v.xSetSystemCall = base->xSetSystemCall ? layer_set_system_call : nullptr;
        v.xGetSystemCall = base->xGetSystemCall ? layer_get_system_call : nullptr;
        v.xNextSystemCall = base->xNextSystemCall ? layer_next_system_call : nullptr;
    }
    if (sqlite3_vfs_register(&layer->vfs, 0) != SQLITE_OK) {
        delete layer;
        return nullptr;
    }
    return layer->vfs.zName;
}

}  // namespace

const char* register_wal_writes(const char* name, const char* base) {
    sqlite3_vfs* under = sqlite3_vfs_find(base);
    return under ? register_over(name, under) : nullptr;
}

const char* wal_writes_vfs() {
    static const char* name = register_over("tavrin-wal", sqlite3_vfs_find(nullptr));
    return name;
}

}  // namespace tavrin::db
