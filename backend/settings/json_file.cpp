#include "backend/settings/json_file.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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

void write_file_atomic(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::random_device rd;
    auto tmp = path;
    tmp += ".tmp" + std::to_string(rd());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot write " + tmp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(tmp);
            throw std::runtime_error("Cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp);
        throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
    }
}

void write_json_file(const fs::path& path, const nlohmann::ordered_json& value, bool ensure_ascii) {
    write_file_atomic(path, value.dump(2, ' ', ensure_ascii));
}

}  // namespace tavrin::settings
