#pragma once
// Settings files are read whole and written whole: to a temporary file beside the target, then
// renamed into place, so a crash never leaves half a file.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace tavrin::settings {

// The parsed file, or nothing when it is missing, unreadable or not valid JSON.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path);

// The parsed file, or nothing when it is missing; throws when it exists but cannot be parsed.
std::optional<nlohmann::ordered_json> read_json_file_strict(const std::filesystem::path& path);

// Indent 2. ensure_ascii escapes every non-ASCII character as \uXXXX.
void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     bool ensure_ascii = false);

}  // namespace tavrin::settings
