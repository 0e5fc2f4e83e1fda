/*
 * Makes, checks, lists, restores and deletes backups of the database and its attachment files. A
 * backup is staged in a scratch folder as a database snapshot, copies of a fixed set of
 * attachments and a manifest of SHA-256 hashes, then packed into one ZIP; verification unpacks it
 * and checks hashes and database, and a restore writes it back over the live data. Creating,
 * verifying, restoring and deleting hold the maintenance lock, and functions ending in _locked
 * expect it to be held already. Settings and the verification log live in the data folder, each
 * with a mutex of its own.
 */
#include "backend/backup/backup.hpp"

// Has to stand before sqlite3.h: a definition placed after the include would have no effect on
// what that header declares.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
#include <zip.h>

#include <openssl/evp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/files.hpp"
#include "backend/core/paths.hpp"
#include "backend/backup/archive.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/encryption_state.hpp"
#include "backend/db/engine.hpp"
#include "backend/core/mutex.hpp"
#include "backend/db/maintenance.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::backup {
namespace {

auto logger() { return log::get("tavrin.backup"); }

// Looks only at the start and the extension. Whether the name stays inside the backup folder is
// decided separately, by lies_inside in verify_locked and locate_backup.
bool is_valid_backup_filename(const std::string& name) {
    return name.rfind("tavrin_", 0) == 0 && (name.ends_with(".db") || name.ends_with(".zip"));
}

// An absent password and an empty one reach the connection as the same value.
std::unique_ptr<db::Connection> connect_db(const fs::path& path, const std::optional<std::string>& password) {
    return std::make_unique<db::Connection>(path.string(), password.value_or(std::string()));
}

fs::path settings_file() { return paths::data_dir() / "backup_settings.json"; }
fs::path log_file() { return paths::data_dir() / "backup_verification.log"; }

// The verification log file: one reader or writer at a time.
core::Mutex g_log_mu;
// Every read-modify-write of the settings file.
core::Mutex g_settings_mu;

// Their row counts go into the verification report and its log line. A table that cannot be
// counted is reported as null, so a name may be added here even if older backups lack the table.
const char* kCountedTables[] = {"wps_documents", "wpqr", "welders", "audit_log"};

// Local date and time as ISO 8601 without offset; microseconds only when non-zero.
std::string local_iso(time_t secs, long micros) {
    struct tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    // Padded to six digits, so 1500 microseconds read .001500 and not .1500.
    if (micros) out += fmt::format(".{:06d}", micros);
    return out;
}

std::string local_iso_now() {
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return local_iso(static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000));
}

// Resolution is one second, so two calls within the same second give the same stamp;
// restore_backup numbers its safety copies for that reason.
std::string stamp_now() {
    time_t t = time(nullptr);
    struct tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

struct FileInfo {
    std::string name;
    fs::path path;
    uint64_t size;
    struct timespec mtime;
};

// An empty setting means the working directory of the process. A relative path is resolved against
// it as well, so the folder depends on where the server was started.
fs::path backup_dir(const json& settings) {
    std::string p = settings.value("backup_path", std::string());
    return p.empty() ? fs::current_path() : fs::absolute(fs::path(p));
}

// 7 is the length of "tavrin_". The strict comparison asks for at least one character between
// prefix and extension: tavrin_.zip has 11 characters, which is not more than 7 + 4, and is turned
// down.
bool matches_backup_pattern(const std::string& n, const char* ext) {
    return n.size() > 7 + std::string(ext).size() && n.rfind("tavrin_", 0) == 0 && n.ends_with(ext);
}

std::vector<FileInfo> backup_files(const fs::path& dir, const char* only_ext = nullptr) {
    std::vector<FileInfo> out;
    std::error_code ec;
    // A backup folder that does not exist yet simply holds no backups; callers get an empty list
    // and no error.
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto name = e.path().filename().string();
        bool match = only_ext ? matches_backup_pattern(name, only_ext)
                              : (matches_backup_pattern(name, ".zip") || matches_backup_pattern(name, ".db"));
        if (!match) continue;
        struct stat st{};
        // An entry that vanished between listing and stat, or that is not a regular file, is left
        // out without a message.
        if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({name, e.path(), static_cast<uint64_t>(st.st_size), st.st_mtim});
    }
    return out;
}

double seconds_of(const struct timespec& t) { return t.tv_sec + t.tv_nsec / 1e9; }

// Copies a file with its access and modification times.
void copy_file_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    struct stat st{};
    // Keeping the times is an extra: when they cannot be read or set, the copied content still
    // stands and no error is raised.
    if (::stat(from.c_str(), &st) == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
}

// Folders and regular files only: links are not followed, so nothing outside the folder is
// carried along.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        auto st = e.symlink_status();
        if (fs::is_directory(st)) copy_tree(e.path(), to / e.path().filename());
        else if (fs::is_regular_file(st)) copy_file_with_times(e.path(), to / e.path().filename());
    }
}

// Every regular file below root, by relative path with forward slashes, in ascending order.
std::vector<std::pair<std::string, fs::path>> walk_files(const fs::path& root) {
    std::vector<std::pair<std::string, fs::path>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file(/*follows no links for entries we made*/))
            out.emplace_back(fs::relative(it->path(), root).generic_string(), it->path());
    // Directory iteration has no fixed order; sorting gives the archive entries the same order
    // from one backup to the next.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Copies the whole of src into dst through SQLite's online backup, as one transaction in dst.
void online_copy(db::Connection& src, db::Connection& dst) {
    sqlite3_backup* b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
    if (!b) throw db::DbError(sqlite3_errcode(dst.handle()), sqlite3_errmsg(dst.handle()));
    // A source or target locked by someone else is retried every 50 ms for up to 60 seconds. Other
    // errors end the loop at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rc;
    for (;;) {
        // -1 asks for all pages in one step, so no writer can change the source between two parts
        // of the copy.
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_DONE) break;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        break;
    }
    // Must run after a failure too: it releases the backup object and rolls back an unfinished
    // copy in the target.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        // Prefers the target connection's own message; when that connection holds no error, the
        // general text for the result code is used.
        std::string msg = sqlite3_errcode(dst.handle()) != SQLITE_OK ? sqlite3_errmsg(dst.handle()) : sqlite3_errstr(rc);
        throw db::DbError(rc, fmt::format("database copy failed: {}", msg));
    }
}

std::string query_text(db::Connection& c, const std::string& sql) {
    auto row = c.query_one(sql);
    if (!row || row->empty()) return {};
    const auto& v = row->begin().value();
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The database copy of a backup: a consistent snapshot of the live file, in rollback-journal
// mode so that the single file is the whole database.
void copy_live_database(const fs::path& target, const std::optional<std::string>& password) {
    auto live = paths::db_path();
    if (!fs::is_regular_file(live)) throw std::runtime_error("Database file not found: " + live.string());
    {
        // Both connections close at the end of this block, before the target is opened again:
        // leaving WAL mode needs the database to itself, and the copied file may carry that mode
        // over from the live one.
        auto src = connect_db(live, password);
        auto dst = connect_db(target, password);
        online_copy(*src, *dst);
    }
    auto c = connect_db(target, password);
    c->exec("PRAGMA journal_mode=DELETE");
}

}  // namespace

// One list for both directions: stage copies these folders into a backup and restore_attachments
// accepts only these back. A new attachment folder has to be added here, or it is neither saved
// nor restored.
const std::vector<std::string>& attachment_dirs() {
    static const std::vector<std::string> v = {"wpqr_documents", "welder_documents", "welder_photos",
                                               "qualification_attachments"};
    return v;
}

// The same two-way rule as for the folders, for single files directly in the data folder.
// backup_settings.json is not among them, so a restore leaves the backup settings as they are.
const std::vector<std::string>& attachment_files() {
    static const std::vector<std::string> v = {"company_logo.png", "numbering_settings.json",
                                               "wpqr_numbering_settings.json", "company_info.json",
                                               "unit_system.json", "field_options.json", "settings.json"};
    return v;
}

json load_backup_settings() {
    json s = {{"backup_path", ""}, {"interval", "never"}, {"retention_days", 30}, {"backup_on_exit", false}};
    // Stored values are laid over the defaults key by key, so a file written before a key existed
    // still yields that key. Content that is not a JSON object is ignored and leaves the defaults.
    // Values are not checked for type here, which is why callers test them.
    if (auto file = settings::read_json_file(settings_file()); file && file->is_object())
        for (auto& [k, v] : file->items()) s[k] = v;
    return s;
}

namespace {
// The caller holds g_settings_mu, because writing is the last step of a read, change and write
// that must not interleave with another.
void write_backup_settings(const json& settings) REQUIRES(g_settings_mu) {
    fs::create_directories(paths::data_dir());
    settings::write_json_file(settings_file(), settings);
}
}  // namespace

// Replaces the whole file without merging. A key left out of the argument disappears from the file
// and reads as its default at the next load; use update_backup_settings to change single keys.
json save_backup_settings(const json& settings) {
    core::MutexLock lock(g_settings_mu);
    write_backup_settings(settings);
    return settings;
}

json update_backup_settings(const std::function<void(json&)>& change) {
    // Two changes of different keys at once must both be kept.
    core::MutexLock lock(g_settings_mu);
    // Loaded inside the lock, so the change works on the latest state. If it throws, nothing is
    // written and the old file stays.
    auto settings = load_backup_settings();
    change(settings);
    write_backup_settings(settings);
    return settings;
}

// Tests the folder by using it: missing folders are created, and a small file is written and
// removed again. Calling it therefore leaves the folder behind, even when the path is only being
// tried out. Failures come back as false with the system's message, not as exceptions.
std::pair<bool, std::string> validate_backup_path(const std::string& path) {
    try {
        fs::path dir = path.empty() ? fs::current_path() : fs::path(path);
        fs::create_directories(dir);
        auto probe = dir / ".tavrin_write_test";
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error(fmt::format("cannot write {}: {}", probe.string(), std::strerror(errno)));
            out << "test";
            // Data may sit in the stream's buffer until the close, so a full disk can show only in
            // the check after it.
            out.close();
            if (!out) throw std::runtime_error(fmt::format("cannot write {}", probe.string()));
        }
        fs::remove(probe);
        return {true, "OK"};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// ---------------------------------------------------------------------------------------------
// Making

namespace {

// Fills an empty scratch folder with tavrin.db, attachments/ and manifest.json, the layout that
// verify_locked and restore_backup look for. Any failure throws and leaves the clean-up to the
// owner of the folder.
void stage(const fs::path& staging) {
    // Read once, so that the key used for the copy and the db_encrypted flag in the manifest
    // describe the same state.
    auto password = db::get_current_password();
    auto created_at = local_iso_now();
    copy_live_database(staging / "tavrin.db", password);

    auto data = paths::data_dir();
    auto att = staging / "attachments";
    fs::create_directories(att);
    std::error_code ec;
    // symlink_status makes a link in place of an attachment folder count as no folder, so it is
    // skipped, as is a folder that was never created.
    for (const auto& d : attachment_dirs())
        if (fs::is_directory(fs::symlink_status(data / d, ec))) copy_tree(data / d, att / d);
    for (const auto& f : attachment_files())
        if (fs::is_regular_file(fs::symlink_status(data / f, ec))) copy_file_with_times(data / f, att / f);

    // The hashes are taken from the staged copies, not the live files, so a live file that changes
    // meanwhile cannot cause a mismatch. manifest.json does not exist yet at this point and so is
    // not listed in itself.
    json files = json::object();
    for (const auto& [rel, path] : walk_files(staging))
        files[rel] = {{"size", fs::file_size(path)}, {"sha256", archive::sha256_file(path)}};
    json manifest = {{"format_version", BACKUP_FORMAT_VERSION},
                     {"created_at", created_at},
                     {"db_encrypted", password.has_value()},
                     {"files", files}};
    // The stream is checked only after the close, when the buffered text has really been handed to
    // the system.
    std::ofstream out(staging / "manifest.json", std::ios::binary | std::ios::trunc);
    out << manifest.dump(2);
    out.close();
    if (!out) throw std::runtime_error("cannot write manifest.json");
}

void write_archive(const fs::path& target) {
    // The numbering files follow their counters in the database a moment later: brought up to
    // date first, the copies agree with the database copied after them.
    settings::flush_numbering_files();
    archive::TempDir staging("tavrin_bak_");
    stage(staging.path());
    // The folder is walked a second time, now with manifest.json in it. The staged files have to
    // stay until write_zip returns, since it reads them only while closing the archive; staging
    // goes out of scope after that.
    archive::write_zip(target, walk_files(staging.path()));
}

// A failed folder creation or archive is reported through success and error in the result instead
// of an exception, so callers look at success before they use filename, which is null on failure.
json create_backup_locked() REQUIRES(db::maintenance_mutex) {
    auto settings = load_backup_settings();
    auto dir = backup_dir(settings);
    json result = {{"success", false}, {"filename", nullptr}, {"size_bytes", 0}, {"error", nullptr}};
    try {
        fs::create_directories(dir);
    } catch (const std::exception& e) {
        result["error"] = fmt::format("Cannot create backup directory: {}", e.what());
        return result;
    }
    auto name = fmt::format("tavrin_{}.zip", stamp_now());
    auto path = dir / name;
    try {
        write_archive(path);
        auto size = fs::file_size(path);
        logger()->info("Backup created: {} ({} bytes)", name, size);
        // Old backups are cleared only once the new archive is complete, so an attempt that fails
        // to write one does not cost an older one.
        cleanup_old_backups();
        result["success"] = true;
        result["filename"] = name;
        result["size_bytes"] = size;
        return result;
    } catch (const std::exception& e) {
        logger()->error("Backup failed: {}", e.what());
        // Removes both the archive and the temporary files beside it that begin with its name, so
        // a failed attempt does not turn up in the list of backups.
        std::error_code ec;
        fs::remove(path, ec);
        archive::remove_partial_archives(dir, name);
        result["error"] = e.what();
        return result;
    }
}

// ---------------------------------------------------------------------------------------------
// Verifying

void probe_database(const fs::path& file, const std::optional<std::string>& password, json& report) {
    auto& checks = report["checks"];
    // The connection exists once the file is opened and keyed; a wrong key shows only at the
    // first read, which the connection of the program already makes when it sets its pragmas.
    sqlite3* raw = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty
    // database.
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        if (password) db::apply_cipher_key(raw, *password);
    } catch (const std::exception& e) {
        // SQLite may hand out a handle even when opening fails, so it is closed on this path too;
        // closing a null handle does nothing.
        sqlite3_close(raw);
        report["errors"].push_back(fmt::format("db_open_failed: {}", e.what()));
        return;
    }
    sqlite3_close(raw);
    checks["db_open"] = true;
    std::unique_ptr<db::Connection> c;
    try {
        // The second stage uses the program's own connection type. If it throws, db_open is
        // already true but db_integrity_ok is still null, and the callers' test for true then
        // marks the backup as not valid.
        c = connect_db(file, password);
        auto rows = c->query("PRAGMA integrity_check");
        std::vector<std::string> texts;
        for (const auto& r : rows) texts.push_back(r.begin().value().is_string() ? r.begin().value().get<std::string>()
                                                                                   : r.begin().value().dump());
        // A sound database answers with the single row "ok"; otherwise each row names a problem,
        // and they are joined into one error text.
        bool ok = texts.size() == 1 && texts[0] == "ok";
        checks["db_integrity_ok"] = ok;
        if (!ok) report["errors"].push_back(fmt::format("integrity_check: {}", fmt::join(texts, "; ")));
        json counts = json::object();
        for (const char* t : kCountedTables) {
            // Each table has its own try, so one that is absent gives a null count and the others
            // are still counted. A null count does not make the backup invalid.
            try {
                counts[t] = c->query_one(fmt::format("SELECT count(*) AS n FROM \"{}\"", t))->at("n");
            } catch (const std::exception&) {
                counts[t] = nullptr;
            }
        }
        checks["db_row_counts"] = counts;
    } catch (const std::exception& e) {
        report["errors"].push_back(fmt::format("db_open_failed: {}", e.what()));
    }
}

void check_manifest_files(const fs::path& root, const json& files, json& report) {
    auto& checks = report["checks"];
    int matched = 0;
    for (const auto& [rel, entry] : files.items()) {
        // The path comes from the manifest inside the archive, so it is resolved below root; an
        // entry that leads outside is listed as missing, like one that does not exist.
        auto file = archive::confined_existing_file(root, rel);
        if (!file) {
            checks["hashes_missing"].push_back(rel);
            continue;
        }
        // An entry of the wrong kind cannot vouch for the file: it counts as a mismatch.
        std::string expected;
        if (entry.is_object() && entry.contains("sha256") && entry["sha256"].is_string()) {
            expected = entry["sha256"].get<std::string>();
            // sha256_file returns lower case, so a manifest with upper-case digits has to be
            // folded before the comparison.
            std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
        }
        // An empty expected value, left by an entry without a usable hash, skips the hashing and
        // goes straight to the mismatches.
        if (!expected.empty() && archive::sha256_file(*file) == expected) ++matched;
        else checks["hashes_mismatched"].push_back(rel);
    }
    checks["hashes_matched"] = matched;
}

json verify_locked(const std::string& filename) REQUIRES(db::maintenance_mutex) {
    // The report starts with every check at its negative value, so an early return needs only to
    // add its error. The references taken below stay good because later code assigns to keys that
    // already exist here and adds none.
    json report = {
        {"filename", filename},
        {"valid", false},
        {"format", nullptr},
        {"checks",
         {{"extract", false}, {"manifest_present", false}, {"manifest_parsed", false}, {"hashes_matched", 0},
          {"hashes_mismatched", json::array()}, {"hashes_missing", json::array()}, {"db_open", false},
          {"db_integrity_ok", nullptr}, {"db_row_counts", nullptr}}},
        {"manifest", nullptr},
        {"errors", json::array()},
    };
    auto& checks = report["checks"];
    auto& errors = report["errors"];
    if (!is_valid_backup_filename(filename)) {
        errors.push_back("invalid_filename");
        return report;
    }
    auto dir = backup_dir(load_backup_settings());
    auto path = dir / filename;
    std::error_code ec;
    // Existence is tested first because lies_inside is also false for a missing file, which would
    // then be reported as path_traversal_blocked.
    if (!fs::exists(path, ec)) {
        errors.push_back("not_found");
        return report;
    }
    if (!archive::lies_inside(path, dir)) {
        errors.push_back("path_traversal_blocked");
        return report;
    }
    auto password = db::get_current_password();
    if (filename.ends_with(".db")) {
        report["format"] = "db";
        // A plain database file is checked on a copy, because the probe opens it for writing and
        // could change it or leave journal files beside it. Such a backup has no manifest, so the
        // database checks alone decide.
        archive::TempDir tmp("tavrin_verify_legacy_");
        try {
            fs::copy_file(path, tmp.path() / "tavrin.db");
        } catch (const std::exception& e) {
            errors.push_back(fmt::format("copy_failed: {}", e.what()));
            return report;
        }
        checks["extract"] = true;
        probe_database(tmp.path() / "tavrin.db", password, report);
        report["valid"] = checks["db_open"] == true && checks["db_integrity_ok"] == true;
        return report;
    }

    report["format"] = "zip";
    // Declared outside the try block: the extracted files are needed until the function returns
    // and go away on each return path.
    archive::TempDir tmp("tavrin_verify_");
    try {
        archive::extract_zip(path, tmp.path());
    } catch (const std::exception& e) {
        errors.push_back(fmt::format("extract_failed: {}", e.what()));
        return report;
    }
    checks["extract"] = true;
    auto manifest_path = tmp.path() / "manifest.json";
    if (!fs::is_regular_file(manifest_path, ec)) {
        errors.push_back("manifest_missing");
        return report;
    }
    checks["manifest_present"] = true;
    json manifest;
    try {
        std::ifstream in(manifest_path, std::ios::binary);
        manifest = json::parse(in);
        if (!manifest.is_object()) throw std::runtime_error("the manifest is not a JSON object");
    } catch (const std::exception& e) {
        errors.push_back(fmt::format("manifest_parse_failed: {}", e.what()));
        return report;
    }
    checks["manifest_parsed"] = true;
    // Gives null for an absent key, so a manifest without some member still fills the report.
    auto member = [&](const char* k) { return manifest.contains(k) ? manifest[k] : json(); };
    json files = member("files");
    report["manifest"] = {{"format_version", member("format_version")},
                          {"created_at", member("created_at")},
                          {"db_encrypted", member("db_encrypted")},
                          {"file_count", files.is_object() ? files.size() : 0}};
    bool files_ok = true;
    if (files.is_object()) {
        check_manifest_files(tmp.path(), files, report);
    } else if (!files.is_null()) {
        // Only a value that is neither an object nor null comes here. It is recorded apart from
        // the hash lists, because those stay empty in this case and would not make the result
        // invalid.
        files_ok = false;
        errors.push_back("manifest_invalid: files is not an object");
    }
    auto db_file = tmp.path() / "tavrin.db";
    // A missing database needs no flag of its own: db_open stays false, which already rules out a
    // valid result.
    if (!fs::is_regular_file(fs::symlink_status(db_file, ec))) errors.push_back("db_missing");
    else probe_database(db_file, password, report);
    // Comparing with true also covers null, the value db_integrity_ok keeps when the check could
    // not be run.
    report["valid"] = files_ok && checks["hashes_mismatched"].empty() && checks["hashes_missing"].empty() &&
                      checks["db_open"] == true && checks["db_integrity_ok"] == true;
    return report;
}

}  // namespace

// Rewrites the whole file with the new line at its end, under the lock that readers take too. A
// failure is only logged, so that a log that cannot be written does not turn a good backup into a
// failed one.
void append_verification_log(const json& entry) {
    core::MutexLock lock(g_log_mu);
    try {
        std::vector<std::string> lines;
        {
            std::ifstream in(log_file(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) lines.push_back(line);
        }
        // Without indentation, and with line breaks inside strings escaped, an entry always takes
        // exactly one line, which the line-wise reading depends on.
        lines.push_back(entry.dump(-1, ' ', true));
        // With one line over the maximum, from is 1 and just the oldest line is dropped; at or
        // below it, from is 0 and nothing goes.
        size_t from = lines.size() > VERIFICATION_LOG_MAX_LINES ? lines.size() - VERIFICATION_LOG_MAX_LINES : 0;
        std::string out;
        for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
        fs::create_directories(paths::data_dir());
        core::write_file_atomic(log_file(), out);
    } catch (const std::exception& e) {
        logger()->warn("Failed to append verification log: {}", e.what());
    }
}

json create_backup() {
    db::MaintenanceLock lock;
    return create_backup_locked();
}

json verify_backup(const std::string& filename) {
    db::MaintenanceLock lock;
    return verify_locked(filename);
}

json create_backup_and_verify() {
    // One lock covers both steps, so no deletion or restore can come between making the archive
    // and checking it. It calls the _locked functions for that reason, as the public ones take the
    // lock themselves.
    db::MaintenanceLock lock;
    json result = create_backup_locked();
    if (result["success"] == true) {
        auto name = result["filename"].get<std::string>();
        json report = verify_locked(name);
        append_verification_log({{"ts", local_iso_now()},
                                 {"filename", name},
                                 {"size_bytes", result["size_bytes"]},
                                 {"valid", report["valid"]},
                                 {"errors", report["errors"]},
                                 {"row_counts", report["checks"]["db_row_counts"]},
                                 {"hashes_matched", report["checks"]["hashes_matched"]}});
        if (report["valid"] != true)
            logger()->error("Backup {} verification FAILED: {}", name, report["errors"].dump());
        else
            logger()->info("Backup {} verified OK ({} files, integrity_check=ok)", name,
                           report["checks"]["hashes_matched"].get<int>());
        result["verification"] = report;
    } else {
        // A failed attempt gets a log line as well, with a null filename and the reason, so that
        // the log shows backups that did not come about.
        append_verification_log({{"ts", local_iso_now()},
                                 {"filename", nullptr},
                                 {"size_bytes", 0},
                                 {"valid", false},
                                 {"errors", json::array({fmt::format("create_failed: {}",
                                                                     result["error"].get<std::string>())})}});
        result["verification"] = nullptr;
    }
    return result;
}

// Returns the newest entries first. Blank and unreadable lines within the last limit lines are
// skipped but not made up for with older ones, so fewer than limit may come back.
json read_verification_log(int limit) {
    json out = json::array();
    if (limit <= 0) return out;
    std::vector<std::string> lines;
    {
        // The lock covers only the reading; parsing works on the copied lines and does not hold up
        // a writer.
        core::MutexLock lock(g_log_mu);
        std::ifstream in(log_file(), std::ios::binary);
        if (!in) return out;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    size_t from = lines.size() > static_cast<size_t>(limit) ? lines.size() - static_cast<size_t>(limit) : 0;
    // With five lines and a limit of 2, from is 3 and i takes the values 4 and 3.
    for (size_t i = lines.size(); i-- > from;) {
        if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            out.push_back(json::parse(lines[i]));
        } catch (const std::exception&) {
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Retention, listing, status

int cleanup_old_backups() {
    // Age is judged by the file's modification time, not by the date in its name. Both kinds of
    // backup are covered, and so are the pre-restore safety copies, whose names fit the same
    // pattern. Returns how many files were deleted.
    auto settings = load_backup_settings();
    auto dir = backup_dir(settings);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    // A value that is not a whole number falls back to 30 days, which puts the cutoff 30 * 86400 =
    // 2592000 seconds before now.
    long long days = settings["retention_days"].is_number_integer() ? settings["retention_days"].get<long long>() : 30;
    double cutoff = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                    static_cast<double>(days) * 86400.0;
    int count = 0;
    for (const char* ext : {".db", ".zip"}) {
        for (const auto& f : backup_files(dir, ext)) {
            if (seconds_of(f.mtime) >= cutoff) continue;
            // remove returns false without an error when the file is already gone; that case is
            // logged as a warning too and not counted.
            if (fs::remove(f.path, ec) && !ec) {
                logger()->info("Deleted old backup: {}", f.name);
                ++count;
            } else {
                logger()->warn("Could not delete: {}", f.name);
            }
        }
    }
    return count;
}

json list_backups() {
    auto files = backup_files(backup_dir(load_backup_settings()));
    // Newest first by modification time.
    std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) {
        return seconds_of(a.mtime) > seconds_of(b.mtime);
    });
    json out = json::array();
    for (const auto& f : files)
        out.push_back({{"filename", f.name},
                       {"size_bytes", f.size},
                       {"created_at", local_iso(f.mtime.tv_sec, f.mtime.tv_nsec / 1000)},
                       {"format", f.name.ends_with(".zip") ? "zip" : "db"}});
    return out;
}

json get_backup_status() {
    auto settings = load_backup_settings();
    auto dir = backup_dir(settings);
    std::error_code ec;
    bool writable = false;
    // validate_backup_path would create missing parent folders, so a status query tries it only
    // when the parent is already there. The backup folder itself may still be created by it.
    if (fs::is_directory(dir.parent_path(), ec))
        writable = validate_backup_path(settings["backup_path"].is_string() ? settings["backup_path"].get<std::string>()
                                                                            : std::string())
                       .first;
    auto files = backup_files(dir);
    json status = {{"last_backup", nullptr},
                   {"last_backup_age_hours", nullptr},
                   {"backup_count", files.size()},
                   {"backup_path", settings["backup_path"]},
                   {"path_writable", writable}};
    if (!files.empty()) {
        auto newest = *std::max_element(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) {
            return seconds_of(a.mtime) < seconds_of(b.mtime);
        });
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        status["last_backup"] = local_iso(newest.mtime.tv_sec, newest.mtime.tv_nsec / 1000);
        // Rounded to one decimal by scaling: 5000 seconds are 1.389 hours, times ten gives 13.89,
        // rounded 14, so 1.4.
        status["last_backup_age_hours"] = std::round((now - seconds_of(newest.mtime)) / 3600.0 * 10.0) / 10.0;
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// Restore and deletion

namespace {

// The backup file of a request, or nothing when the name is invalid, the file is absent or it
// resolves outside the backup folder.
std::optional<fs::path> locate_backup(const std::string& filename) {
    if (!is_valid_backup_filename(filename)) return std::nullopt;
    auto dir = backup_dir(load_backup_settings());
    auto path = dir / filename;
    std::error_code ec;
    // All three reasons give the same empty answer, and restore_backup and delete_backup turn it
    // into false.
    if (!fs::exists(path, ec) || !archive::lies_inside(path, dir)) return std::nullopt;
    return path;
}

// Copies a backup's database into the live one in a single transaction: a copy that fails (a
// wrong key shows at the first read) leaves the live database as it was.
void restore_database(const fs::path& from, const std::optional<std::string>& password, const fs::path& scratch) {
    auto src = connect_db(from, password);
    // Forces a first read before writers are stopped and the live database is opened, so an
    // unreadable backup fails early.
    src->query("SELECT count(*) FROM sqlite_master");
    auto live = paths::db_path();
    // Writers of this process queue behind the copy instead of meeting a busy database.
    auto engine = db::current_engine();
    // Declared outside the if so that it is held until the function returns, over both copies of
    // the resizing path. With no engine running it stays empty and there is nothing to hold back.
    std::unique_lock<std::mutex> writers;
    if (engine) writers = engine->stop_writers();
    auto dst = connect_db(live, password);
    auto mode = query_text(*dst, "PRAGMA journal_mode");
    auto src_page = query_text(*src, "PRAGMA page_size");
    auto dst_page = query_text(*dst, "PRAGMA page_size");
    // For example, a backup with pages of 1024 bytes and a live WAL database with pages of 4096.
    // Outside WAL mode, or with equal sizes, the direct copy at the end is enough.
    if (mode == "wal" && src_page != dst_page) {
        // A database in WAL mode only takes pages of its own size: rebuild the copy with them.
        auto resized = scratch / "resized.db";
        {
            auto tmp = connect_db(resized, password);
            online_copy(*src, *tmp);
        }
        // Opened again after the first connection has closed: VACUUM changes the page size only
        // outside WAL mode, and the copied header may still name that mode.
        auto tmp = connect_db(resized, password);
        tmp->exec("PRAGMA journal_mode=DELETE");
        tmp->exec(fmt::format("PRAGMA page_size={}", std::stoi(dst_page)));
        tmp->exec("VACUUM");
        online_copy(*tmp, *dst);
        return;
    }
    online_copy(*src, *dst);
}

// Replaces DATA_DIR/<name> by a copy of `from`; the old folder goes only once the new one is in
// place, so an interruption never leaves the folder missing.
void replace_dir(const fs::path& from, const std::string& name) {
    auto data = paths::data_dir();
    // Both working names lie in the data folder itself, so the renames stay within one file system
    // and move no data. Leftovers under these names from an interrupted run are cleared first.
    auto incoming = data / ("." + name + ".restoring");
    auto outgoing = data / ("." + name + ".replaced");
    fs::remove_all(incoming);
    fs::remove_all(outgoing);
    // The slow part runs while the live folder is still untouched, so a copy that fails leaves it
    // as it was.
    copy_tree(from, incoming);
    std::error_code ec;
    // There may be no live folder yet; then there is nothing to move aside.
    if (fs::exists(fs::symlink_status(data / name, ec))) fs::rename(data / name, outgoing);
    fs::rename(incoming, data / name);
    // An error here is ignored because the new folder is already in place; the next call clears
    // what remains.
    fs::remove_all(outgoing, ec);
}

void restore_attachments(const fs::path& att) {
    std::error_code ec;
    // A backup without attachments is accepted, and the live ones stay.
    if (!fs::is_directory(att, ec)) return;
    const auto& dirs = attachment_dirs();
    const auto& files = attachment_files();
    auto data = paths::data_dir();
    // Goes by what the archive holds: a known folder or file that the backup lacks is left alone
    // in the data folder and not deleted.
    for (const auto& e : fs::directory_iterator(att)) {
        auto name = e.path().filename().string();
        auto st = e.symlink_status();
        if (fs::is_directory(st) && std::find(dirs.begin(), dirs.end(), name) != dirs.end()) {
            replace_dir(e.path(), name);
        } else if (fs::is_regular_file(st) && std::find(files.begin(), files.end(), name) != files.end()) {
            // Copied under a working name first, then renamed over the live file, so a reader sees
            // either the old or the new content and not half of one.
            auto tmp = data / ("." + name + ".restoring");
            copy_file_with_times(e.path(), tmp);
            fs::rename(tmp, data / name);
        } else {
            // Only what a backup carries is written back: never the database, keys or settings
            // that an archive from elsewhere might bring.
            logger()->warn("Restore: skipped unexpected attachment entry {}", name);
        }
    }
}

}  // namespace

// Runs as safety copy, database, attachments, schema set-up. The unpacking and the look for
// tavrin.db come before anything live is changed. False covers an unknown name as well as a failed
// step; the log tells which.
bool restore_backup(const std::string& filename) {
    db::MaintenanceLock lock;
    auto path = locate_backup(filename);
    if (!path) return false;
    auto dir = path->parent_path();

    // A safety copy never replaces another file: two restores within one second would otherwise
    // overwrite the first safety copy, or the very backup being restored, with the later state.
    auto stamp = stamp_now();
    auto safety = fmt::format("tavrin_{}_pre_restore.zip", stamp);
    std::error_code exists_ec;
    // Counting starts at 2, so names run _pre_restore.zip, _pre_restore_2.zip, _pre_restore_3.zip.
    // Testing without following links makes a dangling link count as taken too.
    for (int n = 2; fs::exists(fs::symlink_status(dir / safety, exists_ec)); ++n)
        safety = fmt::format("tavrin_{}_pre_restore_{}.zip", stamp, n);
    try {
        write_archive(dir / safety);
        logger()->info("Pre-restore safety backup: {}", safety);
    } catch (const std::exception& e) {
        // A safety copy that cannot be made does not stop the restore; its remains are removed and
        // a warning is logged.
        std::error_code ec;
        fs::remove(dir / safety, ec);
        archive::remove_partial_archives(dir, safety);
        logger()->warn("Could not create safety backup before restore: {}", e.what());
    }

    // The backup is opened with the key in use now. One written under another key cannot be read
    // and fails before the live database is touched.
    auto password = db::get_current_password();
    // A plain database file carries no attachments, so only the database is replaced.
    if (filename.ends_with(".db")) {
        try {
            archive::TempDir scratch("tavrin_restore_");
            restore_database(*path, password, scratch.path());
        } catch (const std::exception& e) {
            logger()->error("Legacy DB restore failed: {}", e.what());
            return false;
        }
    } else {
        archive::TempDir tmp("tavrin_restore_");
        // Unpacked one level down, so that resized.db, which restore_database may create in the
        // scratch folder, cannot meet an entry of the archive.
        auto root = tmp.path() / "archive";
        try {
            archive::extract_zip(*path, root);
        } catch (const std::exception& e) {
            logger()->error("Restore: zip extract failed: {}", e.what());
            return false;
        }
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(root / "tavrin.db", ec))) {
            logger()->error("Restore: tavrin.db missing in zip");
            return false;
        }
        try {
            restore_database(root / "tavrin.db", password, tmp.path());
        } catch (const std::exception& e) {
            logger()->error("Restore: DB copy failed: {}", e.what());
            return false;
        }
        // The database has already been replaced here, so false from this point on does not mean
        // that nothing changed. The safety copy, where it was made, holds the earlier state.
        try {
            restore_attachments(root / "attachments");
        } catch (const std::exception& e) {
            logger()->error("Restore: attachment copy failed: {}", e.what());
            return false;
        }
    }
    // A backup of an older version gets this version's schema, indexes and derived tables at
    // once, as a start would give them.
    try {
        db::init_db();
    } catch (const std::exception& e) {
        logger()->error("Restore: schema upgrade of the restored database failed: {}", e.what());
        return false;
    }
    logger()->info("Restore complete from {}", filename);
    return true;
}

bool delete_backup(const std::string& filename) {
    // Keeps a file from being deleted while it is being verified or restored.
    db::MaintenanceLock lock;
    auto path = locate_backup(filename);
    if (!path) return false;
    fs::remove(*path);  // a refusal of the operating system is an error of the request
    return true;
}

// Applies to the whole process. With the signal ignored, a write past the limit fails with EFBIG,
// which the backup code meets as an ordinary write error.
void ignore_file_size_signal() {
    // A file-size limit must end in a failed write (a failed backup), never in a killed server.
    ::signal(SIGXFSZ, SIG_IGN);
}

void startup_backup() {
    auto settings = load_backup_settings();
    // Archives a killed server was still writing are left as libzip temporaries; clear them, and
    // the scratch folders it staged them in.
    archive::remove_partial_archives(backup_dir(settings), "");
    // The longer tavrin_verify_legacy_ has to stand before tavrin_verify_: the search stops at the
    // first prefix that fits, and after the shorter one the word "legacy" would be read as a
    // process id and the folder kept.
    for (const auto& p : archive::remove_stale_temp_dirs(
             {"tavrin_bak_", "tavrin_verify_legacy_", "tavrin_verify_", "tavrin_restore_"}))
        logger()->warn("Removed the scratch folder {} of an earlier run", p.string());
    // Only the value on_start leads to a backup here. The result is not used, since
    // create_backup_and_verify logs the outcome itself.
    if (settings["interval"] == "on_start") {
        logger()->info("Running startup backup...");
        create_backup_and_verify();
    }
}

void shutdown_backup() {
    auto settings = load_backup_settings();
    // Only a JSON true switches this on; a number or the text "true" does not compare equal to it.
    if (settings["backup_on_exit"] == true) {
        logger()->info("Running shutdown backup...");
        create_backup_and_verify();
    }
}

}  // namespace tavrin::backup
