#include "backend/settings/json_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "backend/http/errors.hpp"

namespace tavrin::settings {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}
}  // namespace

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& path) {
    auto text = slurp(path);
    if (!text) return std::nullopt;
    try {
        return nlohmann::ordered_json::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::ordered_json> read_json_file_strict(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto text = slurp(path);
    if (!text) throw std::runtime_error("Cannot read " + path.string());
    return nlohmann::ordered_json::parse(*text);  // throws on invalid JSON
}

namespace {
constexpr const char* kTempMarker = ".tmp";

// Writes all bytes to a new file. A full disk (or file size limit) answers 507; any other
// failure is an internal error. The file is removed on failure.
void write_whole_file(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        if (http::is_disk_full_errno(e)) throw http::insufficient_storage();
        throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(e));
    }
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        std::error_code ec;
        fs::remove(path, ec);
        if (http::is_disk_full_errno(err)) throw http::insufficient_storage();
        throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(err));
    }
}
}  // namespace

void write_new_file(const fs::path& path, const std::string& bytes) { write_whole_file(path, bytes); }

void write_file_atomic(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::random_device rd;
    auto tmp = path;
    tmp += kTempMarker + std::to_string(rd());
    write_whole_file(tmp, bytes);
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
    }
}

std::vector<fs::path> sweep_temporary_files(const fs::path& dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        auto at = name.rfind(kTempMarker);
        if (at == std::string::npos || at == 0) continue;
        auto digits = name.substr(at + std::char_traits<char>::length(kTempMarker));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        if (fs::remove(it->path(), ec2)) removed.push_back(it->path());
    }
    return removed;
}

void write_json_file(const fs::path& path, const nlohmann::ordered_json& value, bool ensure_ascii) {
    write_file_atomic(path, value.dump(2, ' ', ensure_ascii));
}

}  // namespace tavrin::settings
