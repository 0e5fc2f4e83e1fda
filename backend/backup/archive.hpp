#pragma once
// The file-level pieces of backups: temporary folders, SHA-256 of files, writing a ZIP from a
// list of files and extracting one with every entry confined below its folder. Files are
// streamed in blocks; no archive or entry is ever held in memory whole.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::backup::archive {

namespace fs = std::filesystem;

// A fresh owner-only folder in the system's temporary folder, removed with everything in it
// when the object goes.
// A scratch folder in the system's temporary folder, named <prefix><process id>_<random>, removed
// with the object. A killed process cannot remove its own: remove_stale_temp_dirs does, later.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Removes the scratch folders of the given prefixes whose process no longer runs; returns them.
std::vector<fs::path> remove_stale_temp_dirs(const std::vector<std::string>& prefixes);

// Lower-case hexadecimal SHA-256, read in blocks of 65536 bytes.
std::string sha256_file(const fs::path& path);

// Writes entries (archive name, file) in the given order, Deflate-compressed. The archive appears
// under its name only when complete; an existing file of that name is replaced.
void write_zip(const fs::path& target, const std::vector<std::pair<std::string, fs::path>>& entries);

// Extracts every entry below root. A name that is absolute or climbs with ".." is placed below
// root all the same; nothing is ever written outside it.
void extract_zip(const fs::path& archive, const fs::path& root);

// The entry name as a path below root with "..", "." and empty segments resolved inside it.
std::optional<fs::path> confine(const fs::path& root, const std::string& name);

// root/rel when it is an existing regular file that lies inside root after resolving links.
std::optional<fs::path> confined_existing_file(const fs::path& root, const std::string& rel);

// True when path, with all links resolved, lies inside dir (also resolved).
bool lies_inside(const fs::path& path, const fs::path& dir);

// Removes the temporary files that an interrupted archive write leaves beside its target
// (all of them when name is empty).
void remove_partial_archives(const fs::path& dir, const std::string& name);

}  // namespace tavrin::backup::archive
