/*
 * Stores uploads in step with the request that brings them, and builds download responses for
 * stored bytes. New files are written during the request and registered for removal in on_failure
 * hooks, while replacing or removing an existing file waits in an after_commit hook, so the old
 * file stays until then. The overloads that take plain bytes wrap them in an UploadedFile and
 * follow the same path. store_new picks a random name and takes over just a filtered extension
 * from the upload.
 */
#include "backend/storage/files.hpp"

#include <cctype>
#include <fstream>

#include <fmt/format.h>
#include "backend/core/files.hpp"
#include "backend/core/text.hpp"
#include "backend/http/errors.hpp"

namespace tavrin::storage {

// Gives the last extension with its dot and its case kept: "C:\docs\plan.tar.GZ" becomes ".GZ".
// ".profile", "plan." and a name without a dot give an empty string.
std::string stored_extension(const std::string& uploaded) {
    auto slash = uploaded.find_last_of("/\\");
    std::string base = slash == std::string::npos ? uploaded : uploaded.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return "";
    std::string ext = base.substr(dot);
    // The 32 characters include the dot.
    if (ext.size() > 32) return "";
    for (size_t i = 1; i < ext.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ext[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '+';
        if (!plain) return "";
    }
    return ext;
}

std::optional<fs::path> confined(const fs::path& dir, const std::string& filename) {
    if (filename.empty() || filename == "." || filename == ".." || filename.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    auto path = core::confined_path(dir, filename);
    std::error_code ec;
    // One plain component: the file itself, never a link into another folder.
    if (!path || path->parent_path() != fs::weakly_canonical(dir, ec) || ec) return std::nullopt;
    return path;
}

void check_size(const std::string& bytes, size_t max_bytes, const std::string& too_large) {
    // A file of exactly max_bytes still passes.
    if (bytes.size() > max_bytes) throw http::HttpError(400, too_large);
}

void ensure_dir(http::Request& rq, const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    // The first missing ancestor is what this request creates.
    fs::path first = dir;
    // With dir /d/a/b and only /d present, first moves from /d/a/b to /d/a and stops there,
    // because its parent exists.
    while (first.has_parent_path() && first.parent_path() != first && !fs::exists(first.parent_path(), ec))
        first = first.parent_path();
    fs::create_directories(dir);
    rq.on_failure([dir, first] {
        std::error_code e;
        // Walks upwards from dir and stops at the first folder that is not empty, so files stored
        // there by others survive. It ends at first at the latest: folders that were there before
        // the request stay.
        for (fs::path p = dir;; p = p.parent_path()) {
            if (!fs::is_empty(p, e) || e) break;
            fs::remove(p, e);
            if (p == first || !p.has_parent_path()) break;
        }
    });
}

void check_size(const http::UploadedFile& file, size_t max_bytes, const std::string& too_large) {
    if (file.size() > max_bytes) throw http::HttpError(400, too_large);
}

namespace {

// Puts the upload at path: a spooled file is renamed there (same file system: both below the data
// folder), anything else written.
void place_upload(const http::UploadedFile& file, const fs::path& path) {
    // Content held in memory has no spool file to move.
    if (!file.spooled) return core::write_new_file(path, file.content);
    std::error_code ec;
    fs::rename(file.spooled->path, path, ec);
    if (ec) {
        // Another file system after all: copy, then the spool file goes with the request.
        fs::copy_file(file.spooled->path, path, ec);
        if (ec) {
            if (core::is_disk_full_errno(ec.value())) throw core::DiskFull(ec.message());
            throw std::runtime_error("Cannot store the upload at " + path.string() + ": " + ec.message());
        }
    }
}

fs::path unused_name(const fs::path& dir, const std::string& ext, std::string& name) {
    fs::path path;
    std::error_code ec;
    do {
        name = core::random_hex(12) + ext;
        // symlink_status does not follow links, so a dangling link counts as a taken name too.
        path = dir / name;
    } while (fs::exists(fs::symlink_status(path, ec)));
    return path;
}

}  // namespace

std::string store_new(http::Request& rq, const fs::path& dir, const http::UploadedFile& file) {
    ensure_dir(rq, dir);
    std::string name;
    fs::path path = unused_name(dir, stored_extension(file.filename), name);
    // Registered before the write, so that a partly written file is also removed when place_upload
    // throws.
    rq.on_failure([path] {
        std::error_code e;
        fs::remove(path, e);
    });
    place_upload(file, path);
    return name;
}

void replace_on_commit(http::Request& rq, const fs::path& target, const http::UploadedFile& file) {
    ensure_dir(rq, target.parent_path());
    fs::path tmp = target;
    // The temporary file lies beside the target, so the later rename stays within one folder and
    // can replace the old file in one step.
    tmp += ".upload-" + core::random_hex(12);
    rq.on_failure([tmp] {
        std::error_code e;
        fs::remove(tmp, e);
    });
    place_upload(file, tmp);
    rq.after_commit([tmp, target] {
        std::error_code ec;
        fs::rename(tmp, target, ec);
        if (ec) {
            // This reuses ec, so the reason for the failed rename is gone by the time the
            // exception is built.
            fs::remove(tmp, ec);
            throw std::runtime_error("Could not move the new file to " + target.string());
        }
    });
}

std::string store_new(http::Request& rq, const fs::path& dir, const std::string& uploaded_name,
                      const std::string& bytes) {
    return store_new(rq, dir, http::UploadedFile{{}, uploaded_name, {}, bytes, {}});
}

void replace_on_commit(http::Request& rq, const fs::path& target, const std::string& bytes) {
    replace_on_commit(rq, target, http::UploadedFile{{}, {}, {}, bytes, {}});
}

void remove_on_commit(http::Request& rq, const fs::path& path) {
    rq.after_commit([path] {
        std::error_code ec;
        // Looks at the path itself, not at what it links to: a link to a folder is removed as a
        // link, and the folder's contents stay. A path that is already gone is no error.
        auto st = fs::symlink_status(path, ec);
        if (ec || !fs::exists(st)) return;
        if (fs::is_directory(st)) fs::remove_all(path, ec);
        else fs::remove(path, ec);
        if (ec) throw std::runtime_error("Could not remove " + path.string() + ": " + ec.message());
    });
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::error_code ec;
    // A folder or other special file gives nothing, just like a missing file.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return core::read_file(path);
}

std::optional<std::string> png_data_url(const fs::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    return "data:image/png;base64," + core::base64_encode(*bytes);
}

namespace {

// The name as ISO 8859-1 bytes, or nothing when it holds other characters or is no valid UTF-8.
std::optional<std::string> to_latin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            // The lead byte gives the top two bits and the next byte the lower six: C3 A9 becomes
            // 0xC0 | 0x29 = 0xE9. Lead bytes C2 and C3 cover exactly U+0080 to U+00FF.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// Uses the plain quoted form if every byte can stand in it unescaped, otherwise the
// percent-encoded filename* form. For the name a"b.pdf the result ends in
// filename*=utf-8''a%22b.pdf.
std::string content_disposition(const std::string& kind, const std::string& name, PlainNames plain) {
    std::optional<std::string> quoted = plain == PlainNames::Latin1 ? to_latin1(name) : std::optional<std::string>(name);
    if (quoted) {
        for (unsigned char c : *quoted) {
            // Control characters, quotes and backslashes would break the quoted string or the
            // header line. Bytes 0x80 to 0x9F are refused in both modes, those from 0xA0 up pass
            // for Latin1 alone.
            bool ok = c >= 0xA0 ? plain == PlainNames::Latin1 : (c >= 0x20 && c < 0x7F && c != '"' && c != '\\');
            if (!ok) {
                quoted.reset();
                break;
            }
        }
    }
    if (quoted) return fmt::format("{}; filename=\"{}\"", kind, *quoted);
    std::string enc;
    // Encodes the UTF-8 bytes of name, not the Latin-1 copy, as the utf-8 label requires: the byte
    // pair C3 A9 becomes %C3%A9.
    for (unsigned char c : name) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          (c != 0 && std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos);
        if (unreserved)
            enc.push_back(static_cast<char>(c));
        else
            enc += fmt::format("%{:02X}", c);
    }
    return fmt::format("{}; filename*=utf-8''{}", kind, enc);
}

http::Response file_response(std::string bytes, const std::string& content_type, const std::string& kind,
                             const std::string& name, PlainNames plain) {
    auto res = http::Response::text(std::move(bytes), content_type);
    res.header("Content-Disposition", content_disposition(kind, name, plain));
    return res;
}

}  // namespace tavrin::storage
