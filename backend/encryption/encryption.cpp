#include "backend/encryption/encryption.hpp"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/credential_store.hpp"
#include "backend/db/encryption_state.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/maintenance.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::encryption {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

auto logger() { return log::get("tavrin.encryption"); }

fs::path db_file() { return paths::db_path(); }
fs::path sibling(const char* ext) { return fs::path(db_file()).replace_extension(ext); }
fs::path marker_file() { return sibling(".conversion"); }
fs::path settings_file() { return paths::data_dir() / "encryption_settings.json"; }

// A connection of our own, without anything the engine adds to its connections: the journal
// mode of the file must be exactly what this module sets.
class Raw {
public:
    Raw(const fs::path& path, const std::string& key) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw std::runtime_error("open: " + msg);
        }
        sqlite3_busy_timeout(db_, 15000);
        try {
            if (!key.empty()) db::apply_cipher_key(db_, key);
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~Raw() { sqlite3_close_v2(db_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw std::runtime_error(m);
        }
    }
    // One statement with text parameters; the first column of the last row.
    std::string run(const std::string& sql, const std::vector<std::string>& params = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                              SQLITE_TRANSIENT);
        std::string out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (sqlite3_column_count(st) > 0 && sqlite3_column_text(st, 0))
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(msg);
        return out;
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

bool opens_with(const fs::path& path, const std::string& key) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    try {
        Raw c(path, key);
        c.run("SELECT count(*) FROM sqlite_master");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void fsync_path(const fs::path& p, bool dir) {
    int fd = ::open(p.c_str(), dir ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void remove_side_files(const fs::path& file) {
    std::error_code ec;
    for (const char* s : {"-wal", "-shm", "-journal"}) fs::remove(fs::path(file.string() + s), ec);
}

void remove_temp(const fs::path& file) {
    fs::remove(file);  // throws when something else is in the way: the conversion cannot go on
    remove_side_files(file);
}

// Brings everything of the file into the main file and switches it to a rollback journal, so
// that the file alone is the whole database while it is exported, re-keyed or replaced. Returns
// the journal mode it had.
std::string to_rollback_journal(const std::string& key) {
    std::string mode;
    {
        Raw c(db_file(), key);
        mode = c.run("PRAGMA journal_mode");
        if (mode == "wal") {
            c.run("PRAGMA wal_checkpoint(TRUNCATE)");
            c.run("PRAGMA journal_mode=DELETE");
        }
    }
    // With the last connection closed after a truncating checkpoint, what is left beside the file
    // holds nothing; it must not be replayed into a replaced file.
    std::error_code ec;
    fs::remove(fs::path(db_file().string() + "-wal"), ec);
    fs::remove(fs::path(db_file().string() + "-shm"), ec);
    return mode;
}

void set_journal_mode(const fs::path& file, const std::string& key, const std::string& mode) {
    if (mode != "wal") return;
    Raw c(file, key);
    c.run("PRAGMA journal_mode=WAL");
}

void write_marker(const std::string& operation) {
    settings::write_json_file(marker_file(), json{{"operation", operation}});
    fsync_path(db_file().parent_path(), true);
}

void remove_marker() {
    std::error_code ec;
    fs::remove(marker_file(), ec);
    fsync_path(db_file().parent_path(), true);
}

void store_enabled(bool enabled) {
    auto s = db::load_encryption_settings();
    s["enabled"] = enabled;
    s.erase("password_b64");
    settings::write_json_file(settings_file(), s);
}

// tavrin.db becomes `converted`; the file as it was stays at `keep`. tavrin.db exists at every
// moment: the old file is linked to its new name first, then the new one renamed over it.
void replace_database(const fs::path& converted, const fs::path& keep) {
    fsync_path(converted, false);
    std::error_code ec;
    fs::remove(keep);
    remove_side_files(keep);
    fs::create_hard_link(db_file(), keep, ec);
    if (ec) fs::copy_file(db_file(), keep);
    fsync_path(keep, false);
    fs::rename(converted, db_file());
    fsync_path(db_file().parent_path(), true);
}

// Puts the kept file back as tavrin.db after a failure that came after the replacement.
void put_back(const fs::path& keep) {
    auto back = sibling(".restoring");
    std::error_code ec;
    fs::remove(back, ec);
    fs::create_hard_link(keep, back, ec);
    if (ec) fs::copy_file(keep, back);
    fs::rename(back, db_file());
    fsync_path(db_file().parent_path(), true);
}

void reopen_engine() {
    std::optional<std::string> password;
    if (db::is_encryption_enabled()) password = db::get_current_password();
    db::create_db_engine(password);
    db::init_db();
}

// The engine closed for the whole conversion, with requests waiting at the gate.
struct Closed {
    // Held for the object's life, which the thread-safety analysis does not follow.
    std::unique_lock<core::Mutex> lock{db::maintenance_mutex};
    std::unique_ptr<db::EngineSwap> swap;
    Closed() {
        swap = db::EngineSwap::begin(std::chrono::seconds(30));
        if (!swap) throw ConversionBusy();
        db::dispose_engine();
    }
};

// After a failure: the state in force before, the engine open again, a clear error.
[[noreturn]] void fail(const char* what, const std::exception& e) {
    remove_marker();
    logger()->error("{} failed: {}", what, e.what());
    try {
        reopen_engine();
    } catch (const std::exception& e2) {
        logger()->error("Could not reopen the database after the failed conversion: {}", e2.what());
    }
    throw ConversionFailed(fmt::format("{} failed; the database was left as it was: {}", what, e.what()));
}

// One direction of a conversion by export: the whole database is exported into a new file
// under the target key, which then becomes tavrin.db; the file as it was stays on disk.
struct Direction {
    const char* what;        // for messages: "Enabling encryption"
    const char* operation;   // for the marker
    const char* temp_ext;    // ".encrypted"
    const char* keep_ext;    // ".plain_backup"
    const char* done_log;    // "Database encrypted. Plain backup at {}"
    std::string from_key, to_key;
    std::function<void()> store;  // the new state
    std::function<void()> undo;   // the state before, once the file was replaced
};

void convert_by_export(const Direction& d) {
    Closed closed;
    auto tmp = sibling(d.temp_ext);
    auto keep = sibling(d.keep_ext);
    bool replaced = false;
    try {
        remove_temp(tmp);
        write_marker(d.operation);
        // The target key is stored before the file changes, so that an interrupted conversion
        // can be settled with it at the next start.
        if (!d.to_key.empty()) db::credentials::set_password(d.to_key);
        auto mode = to_rollback_journal(d.from_key);
        {
            Raw c(db_file(), d.from_key);
            c.run("ATTACH DATABASE ? AS target KEY ?", {tmp.string(), d.to_key});
            if (!d.to_key.empty())
                c.exec(fmt::format("PRAGMA target.cipher_page_size = {}; PRAGMA target.kdf_iter = {};",
                                   db::kCipherPageSize, db::kKdfIterations));
            c.run("SELECT sqlcipher_export('target')");
            c.exec("DETACH DATABASE target");
        }
        if (!opens_with(tmp, d.to_key)) throw std::runtime_error("the converted copy does not open with its key");
        set_journal_mode(tmp, d.to_key, mode);
        replace_database(tmp, keep);
        replaced = true;
        logger()->info(fmt::runtime(d.done_log), keep.string());
        d.store();
        remove_marker();
    } catch (const std::exception& e) {
        try {
            if (replaced) {
                put_back(keep);
                d.undo();
            }
            if (!d.to_key.empty()) db::credentials::delete_password();
        } catch (const std::exception& e2) {
            logger()->error("Could not put the previous database back: {}", e2.what());
        }
        std::error_code ec;
        fs::remove(tmp, ec);
        remove_side_files(tmp);
        fail(d.what, e);
    }
    if (d.to_key.empty()) db::create_db_engine(std::nullopt);
    else db::create_db_engine(d.to_key);
    db::init_db();
}

}  // namespace

void enable_encryption(const std::string& password) {
    convert_by_export({"Enabling encryption", "enable", ".encrypted", ".plain_backup",
                       "Database encrypted. Plain backup at {}", "", password, [] { store_enabled(true); },
                       [] { store_enabled(false); }});
    logger()->info("Database encryption enabled");
}

void disable_encryption(const std::string& password) {
    if (!db::validate_password(password)) throw InvalidPassword();
    convert_by_export({"Disabling encryption", "disable", ".plain", ".encrypted_backup",
                       "Database decrypted. Encrypted backup at {}", password, "",
                       [] {
                           store_enabled(false);
                           db::credentials::delete_password();
                       },
                       [password] {
                           store_enabled(true);
                           db::credentials::set_password(password);
                       }});
    logger()->info("Database encryption disabled");
}

void change_password(const std::string& old_password, const std::string& new_password) {
    if (!db::validate_password(old_password)) throw InvalidPassword();
    Closed closed;
    bool rekeyed = false;
    try {
        write_marker("change_password");
        db::credentials::set_pending_password(new_password);
        auto mode = to_rollback_journal(old_password);
        {
            Raw c(db_file(), old_password);
            c.run("SELECT count(*) FROM sqlite_master");  // proves the key
            if (sqlite3_rekey(c.handle(), new_password.data(), static_cast<int>(new_password.size())) != SQLITE_OK)
                throw std::runtime_error(std::string("rekey: ") + sqlite3_errmsg(c.handle()));
        }
        rekeyed = true;
        logger()->info("Database re-keyed");
        if (!opens_with(db_file(), new_password)) throw std::runtime_error("the database does not open with its new key");
        set_journal_mode(db_file(), new_password, mode);
        db::credentials::set_password(new_password);
        store_enabled(true);
        db::credentials::delete_pending_password();
        remove_marker();
    } catch (const std::exception& e) {
        try {
            if (rekeyed && db::get_current_password() != new_password) {
                Raw c(db_file(), new_password);
                c.run("SELECT count(*) FROM sqlite_master");
                if (sqlite3_rekey(c.handle(), old_password.data(), static_cast<int>(old_password.size())) != SQLITE_OK)
                    throw std::runtime_error(sqlite3_errmsg(c.handle()));
            }
        } catch (const std::exception& e2) {
            logger()->error("Could not re-key the database back: {}", e2.what());
        }
        db::credentials::delete_pending_password();
        fail("Changing the password", e);
    }
    db::create_db_engine(new_password);
    db::init_db();
    logger()->info("Encryption password changed");
}

void recover_interrupted_conversion() {
    std::error_code ec;
    if (!fs::exists(marker_file(), ec)) return;
    auto marker = settings::read_json_file(marker_file());
    std::string op = marker && marker->is_object() ? marker->value("operation", std::string()) : std::string();
    auto current = db::credentials::get_password();
    auto pending = db::credentials::get_pending_password();

    // The key that opens the file decides the state. The key in force before goes first: a
    // re-key that did not commit is rolled back by the first connection that reads the file.
    std::vector<std::optional<std::string>> candidates;
    if (op == "enable") candidates = {std::nullopt, current};
    else if (op == "disable") candidates = {current, std::nullopt};
    else candidates = {current, pending, std::nullopt};

    for (const auto& key : candidates) {
        if (key && key->empty()) continue;
        if (!opens_with(db_file(), key.value_or(""))) continue;
        for (const char* t : {".encrypted", ".plain"}) {
            fs::remove(sibling(t), ec);
            remove_side_files(sibling(t));
        }
        if (key) db::credentials::set_password(*key);
        else db::credentials::delete_password();
        store_enabled(key.has_value());
        db::credentials::delete_pending_password();
        remove_marker();
        logger()->warn("An interrupted database conversion ({}) was settled at start-up; encryption is {}",
                       op.empty() ? "unknown" : op, key ? "on" : "off");
        return;
    }
    logger()->error("An interrupted database conversion ({}) left a database that opens with no known key", op);
}

}  // namespace tavrin::encryption
