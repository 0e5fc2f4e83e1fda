#pragma once
// Settings files are read whole and written whole: to a temporary file beside the target, then
// renamed into place, so a crash never leaves half a file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::settings {

// The parsed file, or nothing when it is missing, unreadable or not valid JSON.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path);

// The parsed file, or nothing when it is missing; throws when it exists but cannot be parsed.
std::optional<nlohmann::ordered_json> read_json_file_strict(const std::filesystem::path& path);

// Indent 2. ensure_ascii escapes every non-ASCII character as \uXXXX.
void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     bool ensure_ascii = false);

// Atomic write of raw bytes (temporary file + rename). A full disk answers 507.
void write_file_atomic(const std::filesystem::path& path, const std::string& bytes);
// Writes a new file whole (attachments); removed again when the write fails; full disk: 507.
void write_new_file(const std::filesystem::path& path, const std::string& bytes);

// Removes the temporary files that an interrupted write_file_atomic left in dir; returns them.
std::vector<std::filesystem::path> sweep_temporary_files(const std::filesystem::path& dir);

}  // namespace tavrin::settings
