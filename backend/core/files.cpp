/*
 * Writes and reads whole files, clears leftover temporaries and keeps relative paths inside a
 * root. Both writers hold their descriptor in Fd, send the bytes through write_all and close
 * explicitly, so a failed close is reported too; on a failed write or close they remove the file
 * before throwing. Errors carry the errno text, with a full disk thrown as DiskFull so callers can
 * tell it apart. The sweep recognises temporaries by the same marker and digit count the atomic
 * writer uses, so these must change together.
 */
#include "backend/core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "backend/core/text.hpp"

namespace tavrin::core {
namespace fs = std::filesystem;

namespace {

// Sole owner of a descriptor; a negative value means none. The destructor drops close errors, so
// writers take the descriptor out with release() and check close themselves.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

constexpr std::string_view kTempMarker = ".tmp";
constexpr size_t kTempHexDigits = 12;

// The error code is passed in because cleanup before this call may overwrite errno.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    std::string msg = what + " " + path.string() + ": " + std::strerror(err);
    if (is_disk_full_errno(err)) throw DiskFull(msg);
    throw std::runtime_error(msg);
}

// write may accept only part of the data: if 4 of 10 bytes go out, the loop continues with the
// other 6. An interrupted call is repeated.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

bool is_disk_full_errno(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

// An existing file is emptied on opening, so a later failure loses its old content;
// write_file_atomic keeps it.
void write_new_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) fail("Cannot write", path, errno);
    try {
        write_all(fd.get(), bytes, path);
    } catch (...) {
        ::close(fd.release());
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
    // Released first, so the destructor cannot close the same number again after another thread
    // has reused it.
    if (::close(fd.release()) != 0) {
        int err = errno;
        std::error_code ec;
        fs::remove(path, ec);
        fail("Cannot write", path, err);
    }
}

// A missing or unreadable folder yields an empty list. Call it while no atomic write is running
// there, since a live temporary matches as well.
std::vector<fs::path> sweep_temporary_files(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The last marker counts: "a.json.tmp" has an empty tail and stays, while "a.json.tmp42"
        // qualifies.
        auto at = name.rfind(kTempMarker);
        if (at == std::string::npos || at == 0) continue;
        auto tail = std::string_view(name).substr(at + kTempMarker.size());
        // Ours: twelve hex digits; earlier versions wrote decimal digits.
        bool hex = tail.size() == kTempHexDigits && tail.find_first_not_of("0123456789abcdef") == std::string::npos;
        bool digits = !tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos;
        std::error_code ec2;
        if ((hex || digits) && it->is_regular_file(ec2)) found.push_back(it->path());
    }
    // Deletion waits until the scan ends, so the folder does not change under the iterator.
    std::vector<fs::path> removed;
    for (const auto& p : found) {
        std::error_code ec2;
        if (fs::remove(p, ec2)) removed.push_back(p);
    }
    return removed;
}

// An empty file gives an empty string; one that cannot be opened gives nullopt.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

void write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    auto dir = path.parent_path();
    if (!dir.empty()) fs::create_directories(dir);
    // The temporary sits beside the target because rename cannot cross filesystems.
    auto tmp = path;
    tmp += std::string(kTempMarker) + random_hex(kTempHexDigits);
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
        if (fd.get() < 0) fail("Cannot write", tmp, errno);
        try {
            write_all(fd.get(), bytes, tmp);
            // Flushed before the rename, otherwise a crash could leave the final name on
            // incomplete content.
            if (::fsync(fd.get()) != 0) fail("Cannot flush", tmp, errno);
        } catch (...) {
            ::close(fd.release());
            std::error_code ec;
            fs::remove(tmp, ec);
            throw;
        }
        if (::close(fd.release()) != 0) {
            int err = errno;
            std::error_code ec;
            fs::remove(tmp, ec);
            fail("Cannot write", tmp, err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::error_code ec;
        fs::remove(tmp, ec);
        fail("Cannot replace", path, err);
    }
    // The rename itself is durable only once the folder is flushed.
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
}

std::optional<fs::path> confined_path(const fs::path& root, const fs::path& relative) {
    const auto& text = relative.native();
    if (text.empty() || text.find('\0') != std::string::npos || relative.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto base = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    // A trailing slash leaves an empty last component that would never match the target's; "/"
    // itself is left alone.
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    // Symlinks and ".." are resolved before comparing: under "/data", "a/../../etc" becomes "/etc"
    // and is refused.
    auto target = fs::weakly_canonical(base / relative, ec);
    if (ec) return std::nullopt;
    // Compared by components: "/data/a" is no prefix of "/data/ab".
    auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    // The first test rejects targets outside the root, the second the root itself.
    if (b != base.end() || t == target.end()) return std::nullopt;
    // weakly_canonical keeps a trailing empty component for "dir/": that names base itself.
    if (std::next(t) == target.end() && t->empty()) return std::nullopt;
    return target;
}

}  // namespace tavrin::core
