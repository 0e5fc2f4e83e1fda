#pragma once
// Verified backups: a ZIP archive of the database (a hot copy through SQLite's online backup),
// the attachment folders and the settings a restore needs, with a SHA-256 manifest; checked
// after writing in a sandbox; retention, listing, status, restore with a safety copy, deletion.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::db {
class Connection;
}

namespace tavrin::backup {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

inline constexpr int BACKUP_FORMAT_VERSION = 1;
inline constexpr size_t VERIFICATION_LOG_MAX_LINES = 500;

// The attachment folders and single files of DATA_DIR that a backup carries and a restore
// writes back; nothing else in DATA_DIR is ever touched by a restore.
const std::vector<std::string>& attachment_dirs();
const std::vector<std::string>& attachment_files();

json load_backup_settings();
json save_backup_settings(const json& settings);
// Reads, changes and writes the settings as one step (the change may throw to keep them).
json update_backup_settings(const std::function<void(json&)>& change);
std::pair<bool, std::string> validate_backup_path(const std::string& path);

json create_backup();
json verify_backup(const std::string& filename);
json create_backup_and_verify();
json read_verification_log(int limit = 50);
// Appends one entry, keeping the last VERIFICATION_LOG_MAX_LINES; failures are only logged.
void append_verification_log(const json& entry);

int cleanup_old_backups();
json get_backup_status();
json list_backups();
bool restore_backup(const std::string& filename);
bool delete_backup(const std::string& filename);

// Start-up and shut-down backups as the settings ask (the application attaches them, after
// ignore_file_size_signal()).
void ignore_file_size_signal();
void startup_backup();
void shutdown_backup();

}  // namespace tavrin::backup
