/*
 * Reads and writes whole JSON files, with a lenient reader that turns invalid JSON into an empty
 * result and a strict one that throws on it.
 */
#include "backend/settings/json_file.hpp"

#include <stdexcept>

#include "backend/core/files.hpp"

namespace tavrin::settings {
namespace fs = std::filesystem;

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& path) {
    auto text = core::read_file(path);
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
    auto text = core::read_file(path);
    if (!text) throw std::runtime_error("Cannot read " + path.string());
    return nlohmann::ordered_json::parse(*text);  // throws on invalid JSON
}

void write_json_file(const fs::path& path, const nlohmann::ordered_json& value, bool ensure_ascii) {
    // The dump comes first and throws on text that is not valid UTF-8, leaving the old file
    // untouched.
    core::write_file_atomic(path, value.dump(2, ' ', ensure_ascii));
}

}  // namespace tavrin::settings
