#pragma once
// Whole-file reads and writes, and the one way to look up a file below a folder.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::core {

// A write that the disk (or the file size the process may write) has no room for.
struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
};
bool is_disk_full_errno(int err);  // ENOSPC, EFBIG, EDQUOT

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target, flushes them to the disk and renames
// the file into place (then flushes the folder), so that a crash or a power cut leaves either
// the old or the new file, never half of one. Creates missing folders. Throws on failure
// (DiskFull when the disk is full).
// `mode` is the new file's permission bits (less the umask).
inline constexpr unsigned kOwnerOnly = 0600;
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// Writes a new file whole (an upload); on failure the file is removed again. Throws DiskFull
// when the disk is full, runtime_error on any other failure.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Removes what an interrupted write_file_atomic leaves in `dir` (its temporary files); returns
// the removed files.
std::vector<std::filesystem::path> sweep_temporary_files(const std::filesystem::path& dir);

// The path that `relative` names below `root` once links and ".." are resolved, or nothing when
// it is empty, absolute, holds a NUL, or would leave root (root itself counts as leaving). The
// file need not exist.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative);

}  // namespace tavrin::core
