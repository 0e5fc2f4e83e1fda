/*
 * Does the file-system work under the backup code: packs staged files into a ZIP through libzip,
 * unpacks one below a chosen folder, hashes files and clears what interrupted runs leave behind.
 * Extraction passes each entry name through confine before it touches the disk, while lookups of
 * files that already exist go through lies_inside or confined_existing_file. Hashing, packing and
 * unpacking report failure by exception; the clean-up functions delete with error codes, so a
 * leftover that cannot be removed is passed over.
 */
#include "backend/backup/archive.hpp"

#include <zip.h>

#include <openssl/evp.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/text.hpp"

namespace tavrin::backup::archive {
namespace {

constexpr size_t kBlock = 65536;

// zip_open fails before there is an archive handle to ask, so its numeric code is turned into text
// here.
std::string zip_error_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return msg;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    auto base = fs::temp_directory_path();
    // create_directory returns false for a name already taken, so an existing folder is never
    // adopted; another random name is tried, up to 100 times. remove_stale_temp_dirs later reads
    // the process id back out of the name.
    for (int i = 0; i < 100; ++i) {
        auto p = base / (prefix + std::to_string(::getpid()) + "_" + core::random_hex(16));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<fs::path> remove_stale_temp_dirs(const std::vector<std::string>& prefixes) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(fs::temp_directory_path(ec), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const auto& prefix : prefixes) {
            if (name.rfind(prefix, 0) != 0) continue;
            auto rest = std::string_view(name).substr(prefix.size());
            // What follows the prefix must be digits and an underscore: for tavrin_bak_4711_ab12
            // the rest is 4711_ab12, sep is 4 and the process id 4711. At most nine digits are
            // accepted, which keeps the number within a 32-bit pid_t.
            auto sep = rest.find('_');
            if (sep == 0 || sep == std::string_view::npos || sep > 9 ||
                rest.substr(0, sep).find_first_not_of("0123456789") != std::string_view::npos)
                break;
            // Signal 0 sends nothing and only asks whether the process exists. EPERM, a live
            // process of another user, keeps the folder too.
            pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, sep))));
            // Only a folder whose process is gone; one that runs (or a reused number) keeps it.
            if (::kill(pid, 0) == 0 || errno != ESRCH) break;
            std::error_code e;
            // symlink_status does not follow links, so a link with a matching name is left alone.
            if (fs::symlink_status(it->path(), e).type() == fs::file_type::directory && fs::remove_all(it->path(), e) > 0)
                removed.push_back(it->path());
            break;
        }
    }
    return removed;
}

std::string sha256_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(kBlock);
    // The last read usually comes up short and sets eof and fail together, so gcount decides what
    // is hashed, and bad() after the loop tells a read error from the normal end.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return core::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

void write_zip(const fs::path& target, const std::vector<std::pair<std::string, fs::path>>& entries) {
    int code = 0;
    zip_t* za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) throw std::runtime_error(fmt::format("cannot create {}: {}", target.string(), zip_error_text(code)));
    // The message is built before zip_discard, which frees the handle that owns the error text.
    auto fail = [&](const std::string& what) {
        std::string msg = fmt::format("{}: {}", what, zip_strerror(za));
        zip_discard(za);
        throw std::runtime_error(msg);
    };
    for (const auto& [name, file] : entries) {
        // The file is read when the archive is written, in blocks.
        zip_source_t* src = zip_source_file(za, file.c_str(), 0, 0);
        if (!src) fail("cannot read " + file.string());
        zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // libzip takes over src only when the add succeeds; after a failure it still has to be
        // freed here.
        if (idx < 0) {
            zip_source_free(src);
            fail("cannot add " + name);
        }
        // The fastest Deflate level: attachments (scans, photos) hardly compress and a start-up
        // backup delays the first request; the database text shrinks nearly as well as at level 6.
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0)
            fail("cannot compress " + name);
    }
    // The archive is really written here, so a source file that cannot be read may show up only
    // now.
    if (zip_close(za) != 0) fail(fmt::format("cannot write {}", target.string()));
}

// Works on the text alone. Both kinds of slash separate segments, and a ".." at the top has
// nothing to pop: ../../etc/x becomes root/etc/x and a/../b becomes root/b. A name with no segment
// left, such as "..", gives nothing, and extract_zip skips that entry.
std::optional<fs::path> confine(const fs::path& root, const std::string& name) {
    std::vector<std::string> parts;
    std::string seg;
    auto flush = [&] {
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        seg.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else if (c == '\0') return std::nullopt;
        else seg.push_back(c);
    }
    flush();
    if (parts.empty()) return std::nullopt;
    fs::path out = root;
    for (const auto& p : parts) out /= p;
    return out;
}

void extract_zip(const fs::path& archive, const fs::path& root) {
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) throw std::runtime_error(zip_error_text(code));
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, zip_discard);
    fs::create_directories(root);
    std::vector<char> buf(kBlock);
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) throw std::runtime_error(zip_strerror(za));
        std::string name = raw;
        auto target = confine(root, name);
        if (!target) continue;
        if (name.ends_with("/") || name.ends_with("\\")) {
            fs::create_directories(*target);
            continue;
        }
        // An archive need not list its folders, or may list them after their files, so the parent
        // is made here.
        fs::create_directories(target->parent_path());
        zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!zf) throw std::runtime_error(fmt::format("{}: {}", name, zip_strerror(za)));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zguard(zf, zip_fclose);
        // O_NOFOLLOW: an entry never writes through a link, whatever an earlier entry made.
        int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd < 0) throw std::runtime_error(fmt::format("{}: {}", name, std::strerror(errno)));
        bool ok = true;
        std::string err;
        for (;;) {
            zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
            if (got < 0) {
                ok = false;
                err = zip_file_strerror(zf);
                break;
            }
            if (got == 0) break;
            const char* p = buf.data();
            zip_int64_t left = got;
            while (left > 0) {
                // write may take fewer bytes than asked; the loop goes on from where it stopped.
                ssize_t w = ::write(fd, p, static_cast<size_t>(left));
                if (w < 0) {
                    ok = false;
                    err = std::strerror(errno);
                    break;
                }
                p += w;
                left -= w;
            }
            if (!ok) break;
        }
        // Errors inside the loop are kept rather than thrown, so that the descriptor is closed
        // first. A failing close counts as well, unless an earlier error is already held.
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = std::strerror(errno);
        }
        if (!ok) throw std::runtime_error(fmt::format("{}: {}", name, err));
    }
}

bool lies_inside(const fs::path& path, const fs::path& dir) {
    std::error_code ec;
    auto p = fs::canonical(path, ec);
    if (ec) return false;
    auto d = fs::canonical(dir, ec);
    if (ec) return false;
    // /b/x.zip against /b gives x.zip and passes; /c/x.zip gives ../c/x.zip and fails, and the
    // folder itself gives "." and fails. A path that does not exist counts as outside.
    auto rel = p.lexically_relative(d);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::optional<fs::path> confined_existing_file(const fs::path& root, const std::string& rel) {
    auto p = core::confined_path(root, rel);
    std::error_code ec;
    if (!p || !fs::is_regular_file(*p, ec)) return std::nullopt;
    return p;
}

void remove_partial_archives(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto n = e.path().filename().string();
        bool partial;
        // With a name, a match is that name, a dot and at least one more character. Without one it
        // must start with tavrin_ and have exactly six characters after ".zip.", hence 5 + 6.
        if (!name.empty()) {
            partial = n.size() > name.size() + 1 && n.rfind(name + ".", 0) == 0;
        } else {
            auto pos = n.find(".zip.");
            partial = n.rfind("tavrin_", 0) == 0 && pos != std::string::npos && n.size() == pos + 5 + 6;
        }
        if (partial && e.is_regular_file(ec)) fs::remove(e.path(), ec);
    }
}

}  // namespace tavrin::backup::archive
