#pragma once
// Whole-file reads and writes, and the one way to look up a file below a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::core {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target, flushes them to the disk and renames
// the file into place (then flushes the folder), so that a crash or a power cut leaves either
// the old or the new file, never half of one. Creates missing folders. Throws on failure.
// `mode` is the new file's permission bits (less the umask).
inline constexpr unsigned kOwnerOnly = 0600;
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// The path that `relative` names below `root` once links and ".." are resolved, or nothing when
// it is empty, absolute, holds a NUL, or would leave root (root itself counts as leaving). The
// file need not exist.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative);

}  // namespace tavrin::core
