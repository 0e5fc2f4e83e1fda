// Switching encryption on and off, changing the password, the engine swap under load, a
// conversion that fails half-way, and backups of an encrypted database.
#include <atomic>
#include <thread>

#include "backend/backup/backup.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/credential_store.hpp"
#include "backend/db/encryption_state.hpp"
#include "tests/backup/backup_support.hpp"

namespace tavrin::test {
namespace {

// Tells whether the key fits the file; an empty key stands for a plain database. Opening alone
// proves nothing, since SQLite reads the file at the first query and a wrong key shows up only
// then. Any exception counts as no.
bool opens(const fs::path& file, const std::string& key) {
    try {
        db::Connection c(file.string(), key);
        c.query("SELECT count(*) FROM sqlite_master");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Like the backup tests, this keeps the server in an optional so that it can be restarted over the
// same data. Each test begins with a plain database of 3 folders, the number from which the later
// counts are derived.
class EncryptionApi : public ::testing::Test {
protected:
    std::optional<TestServer> server{std::in_place, ServerOptions{.keep_data = true}};
    Client admin = server->admin();
    fs::path data = server->data_dir();
    fs::path dir = data / "backups";

    void SetUp() override {
        ok_body(admin.put("/api/backup/settings", {{"backup_path", dir.string()}}));
        add_folders(3);
    }
    void TearDown() override {
        // Stops the server before the folder it works in is removed.
        server.reset();
        fs::remove_all(data);
    }
    // Returns the plain answer without checking it, because several tests expect a refusal.
    HttpResult enable(const std::string& pw) { return admin.post("/api/encryption/enable", {{"password", pw}}); }
    bool enabled() { return ok_body(admin.get("/api/encryption/status"))["enabled"].get<bool>(); }
    std::string backup_as(const std::string& name) {
        auto r = ok_body(admin.post("/api/backup/now", json::object()));
        fs::rename(dir / r["filename"].get<std::string>(), dir / name);
        return name;
    }
};

// Runs one database through its whole course: plain, encrypted, under a new password, restarted
// and plain again. The refusals are tried at each stage and must leave that stage as it was.
TEST_F(EncryptionApi, EnableChangeDisableAndTheirRefusals) {
    // These are sent while encryption is off. A missing or mistyped field gets 422, and a rule
    // that is not met gets 400; an empty detail is not compared.
    struct Case {
        std::string path;
        json body;
        int status;
        std::string detail;
    } before[] = {
        {"/api/encryption/enable", {{"password", "abc"}}, 400, "Password must be at least 4 characters"},
        {"/api/encryption/enable", json::object(), 422, ""},
        {"/api/encryption/enable", {{"password", 1234}}, 422, ""},
        {"/api/encryption/disable", {{"password", "abcd"}}, 400, "Encryption is not enabled"},
        {"/api/encryption/change-password", {{"old_password", "a"}, {"new_password", "bbbb"}}, 400,
         "Encryption is not enabled"},
    };
    for (const auto& c : before) {
        auto r = admin.post(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        if (!c.detail.empty()) EXPECT_EQ(r.json_body()["detail"], c.detail);
    }
    EXPECT_FALSE(enabled());
    // The old plain file would be put aside here, so its absence shows that no refused request
    // began a conversion.
    EXPECT_FALSE(fs::exists(data / "tavrin.plain_backup"));

    // The password takes eight bytes in UTF-8. The same bytes must arrive as the key, which is
    // checked by opening the file directly with them.
    EXPECT_EQ(ok_body(enable("äöüß")), json({{"enabled", true}}));  // four characters
    EXPECT_TRUE(enabled());
    // The former plain file is kept under this name. The export was written as tavrin.encrypted
    // and then moved into place, so that name must be free again.
    EXPECT_TRUE(fs::exists(data / "tavrin.plain_backup"));
    EXPECT_FALSE(fs::exists(data / "tavrin.encrypted"));
    EXPECT_TRUE(opens(data / "tavrin.db", "äöüß"));
    // Both directions are needed: that the password opens the file does not yet show that it is
    // required.
    EXPECT_FALSE(opens(data / "tavrin.db", ""));
    EXPECT_TRUE(opens(data / "tavrin.plain_backup", ""));
    // Compared as a whole, so the settings can hold the flag and nothing more, least of all the
    // password.
    EXPECT_EQ(json::parse(slurp(data / "encryption_settings.json")), json({{"enabled", true}}));
    EXPECT_EQ(count_folders(), 3);
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].size(), 3u);

    // The password is long enough, so the refusal is due to the state and not to the length.
    auto twice = enable("abcd");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.json_body()["detail"], "Encryption is already enabled");
    auto wrong = admin.post("/api/encryption/disable", {{"password", "wrong"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.json_body()["detail"], "Invalid password");
    wrong = admin.post("/api/encryption/change-password", {{"old_password", "wrong"}, {"new_password", "neues-pw"}});
    EXPECT_EQ(wrong.status, 403);
    // The old password is right here, which leaves the length of the new one as the reason.
    auto short_new = admin.post("/api/encryption/change-password", {{"old_password", "äöüß"}, {"new_password", "abc"}});
    EXPECT_EQ(short_new.json_body()["detail"], "Password must be at least 4 characters");
    EXPECT_TRUE(enabled());
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].size(), 3u);

    // A new password is in force after a restart; the old one opens nothing.
    EXPECT_EQ(ok_body(admin.post("/api/encryption/change-password",
                                 {{"old_password", "äöüß"}, {"new_password", "neues-pw"}})),
              json({{"changed", true}}));
    // Written under the new key; the count of 4 after the restart shows that the running server
    // went on with it.
    add_folders(1, "after-change");
    server.reset();
    // Checked while no server has the file open.
    EXPECT_FALSE(opens(data / "tavrin.db", "äöüß"));
    // No password is handed over, so the server has to find the new one in the credential store to
    // open the file.
    server.emplace(ServerOptions{.data_dir = data, .keep_data = true});
    EXPECT_EQ(count_folders(), 4);
    Client again(server->port());
    ok_body(again.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}}));
    EXPECT_EQ(ok_body(again.post("/api/encryption/disable", {{"password", "neues-pw"}})), json({{"enabled", false}}));
    EXPECT_FALSE(ok_body(again.get("/api/encryption/status"))["enabled"].get<bool>());
    EXPECT_TRUE(opens(data / "tavrin.db", ""));
    // The encrypted file put aside carries the password in force at the end and not the first one.
    EXPECT_TRUE(opens(data / "tavrin.encrypted_backup", "neues-pw"));
    EXPECT_FALSE(db::credentials::get_password());
    EXPECT_EQ(count_folders(), 4);
}

// A backup is encrypted with the password of its time and is not converted later. The test follows
// one such archive through a password change, the change back and the end of encryption.
TEST_F(EncryptionApi, BackupsCarryTheKeyInForceWhenTheyWereMade) {
    ASSERT_EQ(enable("erstes-pw").status, 200);
    auto name = backup_as("tavrin_encrypted.zip");
    // The manifest can be read without a password: the database inside is encrypted, the archive
    // around it is not.
    auto manifest = json::parse(zip_entry(dir / name, "manifest.json"));
    EXPECT_EQ(manifest["db_encrypted"], true);
    auto tmp = make_temp_dir("enc-copy");
    spit(tmp / "copy.db", zip_entry(dir / name, "tavrin.db"));
    // The copy must open with the password of the live database and fail both with none and with
    // another.
    EXPECT_TRUE(opens(tmp / "copy.db", "erstes-pw"));
    EXPECT_FALSE(opens(tmp / "copy.db", ""));
    EXPECT_FALSE(opens(tmp / "copy.db", "anderes-pw"));
    fs::remove_all(tmp);

    // After a password change the old backup no longer opens: verification and restore fail
    // clearly and the live data stays as it is.
    ok_body(admin.post("/api/encryption/change-password", {{"old_password", "erstes-pw"}, {"new_password", "zweites-pw"}}));
    // Brings the live database to 5 folders, so a restore that went through by mistake would show
    // as 3.
    add_folders(2, "newer");
    auto rep = ok_body(admin.post("/api/backup/" + name + "/verify", json::object()));
    EXPECT_EQ(rep["valid"], false);
    // The file is unharmed and the hashes match, so the key is what fails. db_open is true because
    // the check was reached; the error says how it ended.
    EXPECT_EQ(rep["checks"]["db_open"], true);
    EXPECT_EQ(rep["checks"]["hashes_mismatched"], json::array());
    ASSERT_FALSE(rep["errors"].empty());
    EXPECT_TRUE(rep["errors"][0].get<std::string>().starts_with("db_open_failed: ")) << rep.dump();
    auto r = admin.post("/api/backup/restore/" + name, json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(count_folders(), 5);
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].size(), 5u);

    // Restored under the key it was made with, it brings its data back.
    ok_body(admin.post("/api/encryption/change-password", {{"old_password", "zweites-pw"}, {"new_password", "erstes-pw"}}));
    ok_body(admin.post("/api/backup/restore/" + name, json::object()));
    EXPECT_EQ(count_folders(), 3);

    // With encryption off, the encrypted backup fails at the database copy.
    ok_body(admin.post("/api/encryption/disable", {{"password", "erstes-pw"}}));
    // The restore above left 3 folders, so this makes 4, and the failed restore must not change
    // that.
    add_folders(1, "plain");
    EXPECT_EQ(admin.post("/api/backup/restore/" + name, json::object()).status, 400);
    EXPECT_EQ(count_folders(), 4);
}

TEST_F(EncryptionApi, RequestsDuringTheSwapWaitOrHearAClear503) {
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 4; ++t)
        load.emplace_back([&] {
            Client c(server->port());
            c.cookie = admin.cookie;
            while (!stop) {
                auto r = c.get("/api/folders");
                // An answer of 200 must also show the 3 folders. An empty tree read from a
                // half-swapped database would otherwise pass as a success; here it counts as
                // other. The body is parsed only after the status is known to be 200.
                if (r.status == 200 && json::parse(r.body)["tree"].size() == 3u) ++ok;
                else if (r.status == 503) ++busy;
                else ++other;
            }
        });
    // Gives the four threads time to start, so that the swaps meet requests already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The three conversions follow one another under the same load, and each replaces or re-keys
    // the file that the requests read.
    EXPECT_EQ(enable("swap-pw").status, 200);
    EXPECT_EQ(admin.post("/api/encryption/change-password", {{"old_password", "swap-pw"}, {"new_password", "swap-pw-2"}})
                  .status,
              200);
    EXPECT_EQ(admin.post("/api/encryption/disable", {{"password", "swap-pw-2"}}).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& t : load) t.join();
    // Busy answers are allowed but not demanded, because whether a request meets a swap is a
    // matter of timing.
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(ok.load(), 0);
}

TEST_F(EncryptionApi, AConversionFailingHalfWayPutsThePreviousStateBack) {
    // Something in the way of the plain copy: the export is written, then the swap cannot go on.
    spit(data / "tavrin.plain_backup" / "in-the-way", "x");
    auto r = enable("halb-pw");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.json_body()["detail"].get<std::string>().starts_with(
        "Enabling encryption failed; the database was left as it was: "))
        << r.body;
    // The export, the marker of a running conversion and the stored password are three separate
    // traces, and each has to go. A marker left behind would make the next start settle a
    // conversion that is already undone.
    EXPECT_FALSE(fs::exists(data / "tavrin.encrypted"));
    EXPECT_FALSE(fs::exists(data / "tavrin.conversion"));
    EXPECT_FALSE(db::credentials::get_password());
    EXPECT_FALSE(enabled());
    EXPECT_TRUE(opens(data / "tavrin.db", ""));
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].size(), 3u);
    // A write, and not just a read, shows that the connections are back in full use.
    add_folders(1, "still-works");

    // Once the obstacle is gone the conversion succeeds.
    fs::remove_all(data / "tavrin.plain_backup");
    EXPECT_EQ(enable("halb-pw").status, 200);
    // The 4 includes the folder added after the failure, so the second attempt exported the
    // database afresh.
    EXPECT_EQ(count_folders(), 4);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

std::string pragma(const fs::path& file, const std::string& key, const std::string& name) {
    db::Connection c(file.string(), key);
    auto row = c.query_one("PRAGMA " + name);
    auto v = row->begin().value();
    return v.is_string() ? v.get<std::string>() : v.dump();
}

int64_t rows_in(const fs::path& file, const std::string& key) {
    db::Connection c(file.string(), key);
    return c.query_one("SELECT count(*) AS n FROM folders")->at("n").get<int64_t>();
}

// Committed rows that still live in the -wal file belong to the database: every copy, restore
// and conversion must carry them, and no -wal of an old file may be left beside a new one.
TEST(WalDatabase, BackupsRestoresAndConversionsCarryWhatTheWalHolds) {
    // No fixture is used here, so the test has to stop the server and remove the data folder
    // itself at its end.
    std::optional<TestServer> server{std::in_place, ServerOptions{.keep_data = true}};
    auto admin = server->admin();
    auto data = server->data_dir();
    auto dir = data / "backups";
    auto db_file = data / "tavrin.db";
    ok_body(admin.put("/api/backup/settings", {{"backup_path", dir.string()}}));
    // WAL mode is recorded in the database file, so setting it through this separate connection is
    // enough for the ones that follow.
    EXPECT_EQ(pragma(db_file, "", "journal_mode=WAL"), "wal");
    add_folders(3);
    // The premise of the whole test: with an empty -wal the checks below would pass without
    // proving anything.
    ASSERT_GT(fs::file_size(data / "tavrin.db-wal"), 0u);

    auto made = ok_body(admin.post("/api/backup/now", json::object()));
    ASSERT_EQ(made["verification"]["valid"], true) << made.dump();
    auto tmp = make_temp_dir("wal-copy");
    // Just the main file is taken out, so the 3 rows must have been carried over from the -wal.
    spit(tmp / "copy.db", zip_entry(dir / made["filename"].get<std::string>(), "tavrin.db"));
    EXPECT_EQ(rows_in(tmp / "copy.db", ""), 3);
    EXPECT_EQ(pragma(tmp / "copy.db", "", "journal_mode"), "delete");  // the one file is the whole copy

    // A legacy backup with smaller pages restores into the WAL database too.
    {
        db::Connection c((tmp / "copy.db").string(), "");
        // A new page size takes effect at the next VACUUM, and not at all in WAL mode. It works
        // here because the copy is in delete mode.
        c.exec("PRAGMA page_size=1024");
        c.exec("VACUUM");
    }
    EXPECT_EQ(pragma(tmp / "copy.db", "", "page_size"), "1024");
    fs::copy_file(tmp / "copy.db", dir / "tavrin_small_pages.db");
    fs::remove_all(tmp);
    // Five folders are live now; the restore has to bring them back to 3.
    add_folders(2, "more");
    ok_body(admin.post("/api/backup/restore/tavrin_small_pages.db", json::object()));
    EXPECT_EQ(count_folders(), 3);
    // The restored file was in delete mode, yet the live database keeps its own mode.
    EXPECT_EQ(pragma(db_file, "", "journal_mode"), "wal");

    add_folders(1, "before-enable");
    ok_body(admin.post("/api/encryption/enable", {{"password", "wal-pw"}}));
    EXPECT_EQ(count_folders(), 4);
    // The folder added just before the conversion is in the file put aside too, and no -wal is
    // left beside that file for it to depend on.
    EXPECT_EQ(rows_in(data / "tavrin.plain_backup", ""), 4);
    EXPECT_FALSE(fs::exists(data / "tavrin.plain_backup-wal"));
    EXPECT_EQ(pragma(db_file, "wal-pw", "journal_mode"), "wal");

    // One folder before the password change and one after it raise the count from 4 to 6. Both
    // must be in the encrypted file put aside as well as in the new plain one.
    add_folders(1, "before-disable");
    ok_body(admin.post("/api/encryption/change-password", {{"old_password", "wal-pw"}, {"new_password", "wal-pw-2"}}));
    add_folders(1, "after-change");
    ok_body(admin.post("/api/encryption/disable", {{"password", "wal-pw-2"}}));
    EXPECT_EQ(count_folders(), 6);
    EXPECT_EQ(rows_in(data / "tavrin.encrypted_backup", "wal-pw-2"), 6);
    EXPECT_EQ(pragma(db_file, "", "journal_mode"), "wal");

    server.reset();
    // A fresh start shows that the 6 rows were on disk and not just visible to the connections
    // already open.
    server.emplace(ServerOptions{.data_dir = data, .keep_data = true});
    EXPECT_EQ(count_folders(), 6);
    server.reset();
    fs::remove_all(data);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// The states a crash can leave between the steps of a conversion; the next start settles each
// of them by the key that opens the file.
TEST(InterruptedConversion, TheNextStartSettlesTheStateByTheKeyThatFits) {
    // Each part builds the state of one interruption with the server stopped, starts it and checks
    // what it made of it. The parts build on one another: the password left by one is the starting
    // point of the next, and the 2 folders must survive throughout.
    std::optional<TestServer> server{std::in_place, ServerOptions{.keep_data = true}};
    auto data = server->data_dir();
    add_folders(2);
    auto settings = data / "encryption_settings.json";
    auto marker = data / "tavrin.conversion";
    auto restart = [&] {
        // Resetting an empty optional does nothing, so a part may stop the server first, arrange
        // the files and then call this.
        server.reset();
        server.emplace(ServerOptions{.data_dir = data, .keep_data = true});
    };

    // Enabling stopped before the files were swapped: a half-written export and a stored
    // password, the plain file still in place.
    server.reset();
    spit(data / "tavrin.encrypted", "half an export");
    // The credential store is used directly from the test, without a running server.
    db::credentials::set_password("never-used");
    spit(marker, R"({"operation": "enable"})");
    restart();
    // The file opens without a key, so the attempt counts as not done: the flag stays off, and the
    // password, the export and the marker are cleared away.
    EXPECT_FALSE(db::is_encryption_enabled());
    EXPECT_FALSE(db::credentials::get_password());
    EXPECT_FALSE(fs::exists(data / "tavrin.encrypted"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(count_folders(), 2);

    // Enabling stopped after the swap, before the settings were written.
    auto admin = server->admin();
    ok_body(admin.post("/api/encryption/enable", {{"password", "first-pw"}}));
    server.reset();
    // The conversion above was completed; turning the flag back gives the state just before the
    // settings were written. The password is still in the store.
    spit(settings, R"({"enabled": false})");
    spit(marker, R"({"operation": "enable"})");
    restart();
    // The flag said off, but the file opens only with the stored password, and the file decides.
    EXPECT_TRUE(db::is_encryption_enabled());
    EXPECT_EQ(db::get_current_password(), "first-pw");
    EXPECT_EQ(count_folders(), 2);

    // A password change stopped after the re-key, before the new password was stored.
    server.reset();
    {
        db::Connection c((data / "tavrin.db").string(), "first-pw");
        // Changes the key in the file alone. The store still holds the first password, which no
        // longer opens it. The connection is closed before the server starts.
        c.exec("PRAGMA rekey = 'second-pw'");
    }
    // The new password waits in a place of its own beside the old one, so that a start can tell
    // which of the two fits.
    db::credentials::set_pending_password("second-pw");
    spit(marker, R"({"operation": "change_password"})");
    restart();
    // The second password opened the file, so it takes the place of the first, and the waiting one
    // is cleared.
    EXPECT_EQ(db::get_current_password(), "second-pw");
    EXPECT_FALSE(db::credentials::get_pending_password());
    EXPECT_EQ(count_folders(), 2);

    // Disabling stopped after the swap: the plain file with the settings still saying encrypted.
    Client again(server->port());
    ok_body(again.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}}));
    ok_body(again.post("/api/encryption/disable", {{"password", "second-pw"}}));
    server.reset();
    // Disabling was completed above; the flag and the password are put back to look as they did
    // before its last steps.
    spit(settings, R"({"enabled": true})");
    db::credentials::set_password("second-pw");
    spit(marker, R"({"operation": "disable"})");
    restart();
    // A file that opens without a key settles it: the flag goes off, and the password that is no
    // longer needed is removed.
    EXPECT_FALSE(db::is_encryption_enabled());
    EXPECT_FALSE(db::credentials::get_password());
    EXPECT_EQ(count_folders(), 2);
    server.reset();
    fs::remove_all(data);
}

}  // namespace
}  // namespace tavrin::test
