// Restore with its safety copy, retention, settings, status, deletion and the guards of
// /api/backup.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "backend/access/sessions.hpp"
#include "backend/backup/backup.hpp"
#include "backend/db/connection.hpp"
#include "tests/backup/backup_support.hpp"

namespace tavrin::test {
namespace {

// Moves the access and modification times of a file back from now. Call it after the last write to
// the file, because writing sets the modification time anew. The ASSERT leaves only this helper
// when it fails, so the calling test goes on.
void age(const fs::path& p, double hours) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    // The product is cut to whole seconds: 25 hours become 90000 seconds.
    t[0].tv_sec -= static_cast<time_t>(hours * 3600);
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Counts the regular files directly in the folder, whatever their names; subfolders are not
// entered. The iterator throws when the folder is missing, so the caller needs one that exists.
size_t files_in(const fs::path& d) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(d)) n += e.is_regular_file();
    return n;
}

// The server sits in an optional so that a test can stop it and start another over the same data
// folder. The members are initialised in the order they are declared, and each one reads from
// those before it, so the order must stay. Tests that talk to a restarted server build a new
// Client from its port instead of reusing admin.
class BackupApi : public ::testing::Test {
protected:
    std::optional<TestServer> server{std::in_place, ServerOptions{.keep_data = true}};
    Client admin = server->admin();
    fs::path data = server->data_dir();
    fs::path dir = data / "backups";

    void SetUp() override { ok_body(admin.put("/api/backup/settings", {{"backup_path", dir.string()}})); }
    // The server goes first: with backup_on_exit set, stopping it writes one more backup below the
    // data folder, which must still be there then and is removed afterwards.
    void TearDown() override {
        server.reset();
        fs::remove_all(data);
    }
    // Takes a backup through the API and gives it a fixed name. The test can then address it
    // later, and another backup made within the same second cannot take its place.
    std::string backup_as(const std::string& name) {
        auto r = ok_body(admin.post("/api/backup/now", json::object()));
        fs::rename(dir / r["filename"].get<std::string>(), dir / name);
        return name;
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (auto& e : ok_body(admin.get("/api/backup/list"))) out.push_back(e["filename"]);
        return out;
    }
};

// The folder counts carry the proof: 2 at the backup, 7 after five more are added, 2 after the
// restore and 7 again once the safety copy is restored.
TEST_F(BackupApi, RestoreBringsBackDataAndAttachmentsAfterASafetyCopyAndSurvivesARestart) {
    add_folders(2, "old");
    spit(data / "welder_photos" / "1.jpg", "one");
    spit(data / "company_info.json", R"({"name": "A"})");
    auto name = backup_as("tavrin_20250101_000000.zip");

    add_folders(5, "new");
    spit(data / "welder_photos" / "2.jpg", "two");
    spit(data / "welder_photos" / "3.jpg", "three");
    spit(data / "welder_documents" / "keep.pdf", "not in the archive");  // left as it is
    spit(data / "company_info.json", R"({"name": "B"})");
    ASSERT_EQ(count_folders(), 7);

    // A valid name that does not exist: refused, and no safety copy is made.
    auto missing = admin.post("/api/backup/restore/tavrin_20000101_000000.zip", json::object());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json_body()["detail"], "Restore failed — backup file not found or invalid");
    // The one file is the backup made above; a safety copy would make it two.
    EXPECT_EQ(files_in(dir), 1u);

    // Capturing starts before the restore so that its closing message is caught.
    LogCapture log;
    EXPECT_EQ(ok_body(admin.post("/api/backup/restore/" + name, json::object())), json({{"restored", true}}));
    EXPECT_EQ(count_folders(), 2);
    std::vector<std::string> photos;
    for (auto& e : fs::directory_iterator(data / "welder_photos")) photos.push_back(e.path().filename());
    // 2.jpg and 3.jpg are gone, so a folder the archive carries is replaced as a whole and not
    // merged. The archive has nothing from welder_documents, and the file there stays.
    EXPECT_EQ(photos, std::vector<std::string>{"1.jpg"});
    EXPECT_EQ(slurp(data / "company_info.json"), R"({"name": "A"})");
    EXPECT_TRUE(fs::exists(data / "welder_documents" / "keep.pdf"));
    EXPECT_NE(log.text().find("Restore complete from " + name), std::string::npos);

    // The safety copy holds the state from before the restore.
    auto names = listed();
    // The iterator points into names and is used again after the restart, so names must live,
    // unchanged, to the end of the test.
    auto safety = std::find_if(names.begin(), names.end(), [](auto& n) { return n.ends_with("_pre_restore.zip"); });
    ASSERT_NE(safety, names.end());
    auto rep = ok_body(admin.post("/api/backup/" + *safety + "/verify", json::object()));
    EXPECT_EQ(rep["valid"], true);

    // The application carries on with the restored data at once, and after a restart.
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].size(), 2u);
    // Stopping and starting over the same folder shows that the restore reached the disk and not
    // just the open connections.
    server.reset();
    server.emplace(ServerOptions{.data_dir = data, .keep_data = true});
    Client again(server->port());
    ok_body(again.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}}));
    EXPECT_EQ(ok_body(again.get("/api/folders"))["tree"].size(), 2u);

    // Restoring the safety copy undoes the restore.
    ok_body(again.post("/api/backup/restore/" + *safety, json::object()));
    EXPECT_EQ(count_folders(), 7);
    EXPECT_EQ(slurp(data / "company_info.json"), R"({"name": "B"})");
}

TEST_F(BackupApi, RestoresLegacyFilesAndWritesOnlyWhatABackupCarries) {
    add_folders(3);
    // The database entry of a fresh archive, written out under a .db name, serves as the legacy
    // backup. It holds 3 folders.
    for (auto& [n, c] : read_zip(dir / backup_as("tavrin_first.zip")))
        if (n == "tavrin.db") spit(dir / "tavrin_20190101_000000.db", c);
    // The live database now has 7 folders, so a count of 3 after the restore can only come from
    // the legacy file.
    add_folders(4, "later");
    ok_body(admin.post("/api/backup/restore/tavrin_20190101_000000.db", json::object()));
    EXPECT_EQ(count_folders(), 3);

    // An archive from elsewhere cannot replace the database, keys or settings through its
    // attachments folder.
    auto base = read_zip(dir / backup_as("tavrin_base.zip"));
    // The genuine tavrin.db stays at the top level of the archive, so the restore itself has to
    // succeed. The three added names lie below attachments/ and have to be passed over.
    base.push_back({"attachments/encryption_settings.json", R"({"enabled": true})"});
    base.push_back({"attachments/backup_settings.json", R"({"backup_path": "/"})"});
    base.push_back({"attachments/tavrin.db", "not a database"});
    write_zip(dir / "tavrin_hostile.zip", base);
    ok_body(admin.post("/api/backup/restore/tavrin_hostile.zip", json::object()));
    EXPECT_FALSE(fs::exists(data / "encryption_settings.json"));
    // Had the planted settings been taken over, the path would now read "/".
    EXPECT_EQ(ok_body(admin.get("/api/backup/settings"))["backup_path"], dir.string());
    EXPECT_EQ(count_folders(), 3);

    // Archives that cannot be restored leave the live data as it was.
    write_zip(dir / "tavrin_nodb.zip", {{"manifest.json", "{}"}});
    spit(dir / "tavrin_garbage.zip", "garbage");
    spit(dir / "tavrin_garbage.db", std::string(4096, 'g'));
    for (auto n : {"tavrin_nodb.zip", "tavrin_garbage.zip", "tavrin_garbage.db"})
        EXPECT_EQ(admin.post(std::string("/api/backup/restore/") + n, json::object()).status, 400) << n;
    EXPECT_EQ(count_folders(), 3);
}

// Age is taken from the file time and not from the name or the content: the files hold a single
// letter, and tavrin_old.zip has no date in its name.
TEST_F(BackupApi, RetentionDeletesByAgeAfterEveryBackup) {
    // Only the named setting changes; the backup path from SetUp stays in force.
    ok_body(admin.put("/api/backup/settings", {{"retention_days", 1}}));
    spit(dir / "tavrin_old.zip", "x");
    spit(dir / "tavrin_recent.zip", "x");
    spit(dir / "tavrin_old.db", "x");
    spit(dir / "tavrin_20200101_000000_pre_restore.zip", "x");
    spit(dir / "other_old.zip", "x");  // not a backup: never touched
    // The limit of one day is 24 hours. Files of 25 hours go and the one of 23 hours stays; the
    // hour on either side keeps the running time of the test from mattering.
    age(dir / "tavrin_old.zip", 25);
    age(dir / "tavrin_old.db", 25);
    age(dir / "tavrin_20200101_000000_pre_restore.zip", 25);
    age(dir / "tavrin_recent.zip", 23);
    age(dir / "other_old.zip", 100);
    // Retention is part of the backup request, so the list can be read as soon as the answer is
    // in.
    auto made = ok_body(admin.post("/api/backup/now", json::object()))["filename"].get<std::string>();
    auto names = listed();
    std::sort(names.begin(), names.end());
    // Digits sort before letters, so the new backup, with its date after the prefix, comes ahead
    // of tavrin_recent.zip. The aged safety copy is gone too: retention makes no exception for it.
    // The file without the prefix is not listed at all.
    EXPECT_EQ(names, (std::vector<std::string>{made, "tavrin_recent.zip"}));
    EXPECT_TRUE(fs::exists(dir / "other_old.zip"));

    // Deletion takes only valid, present names.
    EXPECT_EQ(ok_body(admin.del("/api/backup/tavrin_recent.zip")), json({{"deleted", true}}));
    // One name was just deleted, one exists but lacks the prefix, and one was never there. The
    // answer is the same for the three, so it does not tell whether a file with a foreign name
    // exists.
    for (auto n : {"tavrin_recent.zip", "other_old.zip", "tavrin_none.zip"}) {
        auto r = admin.del(std::string("/api/backup/") + n);
        EXPECT_EQ(r.status, 404) << n;
        EXPECT_EQ(r.json_body()["detail"], "Backup file not found or invalid filename");
    }
}

TEST_F(BackupApi, SettingsAndStatus) {
    auto defaults = ok_body(admin.get("/api/backup/settings"));
    EXPECT_EQ(defaults, json({{"backup_path", dir.string()}, {"interval", "never"}, {"retention_days", 30},
                              {"backup_on_exit", false}}));
    // The detail is compared as a prefix, and an empty one means that just the status counts. The
    // first case pairs a bad interval with a good retention of 5: if settings were saved one by
    // one, the 5 would show up in the comparison after the loop.
    struct Case {
        json body;
        int status;
        std::string detail;
    } cases[] = {
        {{{"interval", "hourly"}, {"retention_days", 5}}, 400, "Invalid interval"},
        {{{"retention_days", 0}}, 400, "retention_days must be >= 1"},
        {{{"backup_path", (data / "company_info.json" / "sub").string()}}, 400, "Backup path not writable: "},
        {{{"retention_days", "many"}}, 422, ""},
    };
    // Has to exist before the loop runs. With company_info.json a regular file, no folder can be
    // created below it, which makes the third path unwritable.
    spit(data / "company_info.json", "{}");
    for (const auto& c : cases) {
        auto r = admin.put("/api/backup/settings", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.detail.empty()) EXPECT_TRUE(r.json_body()["detail"].get<std::string>().starts_with(c.detail)) << r.body;
    }
    EXPECT_EQ(ok_body(admin.get("/api/backup/settings")), defaults);  // nothing saved

    // A null leaves the stored value alone, so retention_days is still 30 afterwards.
    auto saved = ok_body(admin.put("/api/backup/settings", {{"interval", "on_start"}, {"backup_on_exit", true},
                                                            {"retention_days", nullptr}}));
    EXPECT_EQ(saved["interval"], "on_start");
    EXPECT_EQ(saved["retention_days"], 30);
    auto file = json::parse(slurp(data / "backup_settings.json"));
    EXPECT_EQ(file["backup_on_exit"], true);

    auto status = ok_body(admin.get("/api/backup/status"));
    // Without a backup, the last one and its age are null and not zero or an empty text.
    EXPECT_EQ(status, json({{"last_backup", nullptr}, {"last_backup_age_hours", nullptr}, {"backup_count", 0},
                            {"backup_path", dir.string()}, {"path_writable", true}}));
    // A backup path whose parent is missing is reported unwritable and is not created.
    auto far = data / "missing-parent" / "backups";
    ok_body(admin.put("/api/backup/settings", {{"backup_path", far.string()}}));
    // Works whether or not saving the path created the folder. The status request that follows
    // must then find the parent missing and leave it so.
    fs::remove_all(data / "missing-parent");
    EXPECT_EQ(ok_body(admin.get("/api/backup/status"))["path_writable"], false);
    EXPECT_FALSE(fs::exists(data / "missing-parent"));
}

TEST_F(BackupApi, StartupAndShutdownBackupsFollowTheSettings) {
    ok_body(admin.put("/api/backup/settings", {{"interval", "on_start"}, {"backup_on_exit", true}}));
    // Destroying the server runs its shut-down, and the backup is complete when the call returns.
    server.reset();  // shut-down backup
    EXPECT_EQ(files_in(dir), 1u);
    // Backup names carry the time to the second. Two backups within one second would share a name,
    // and the count below would stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name
    server.emplace(ServerOptions{.data_dir = data, .keep_data = true});  // start-up backup, before serving
    EXPECT_EQ(files_in(dir), 2u);
    // The log is a file in the data folder, so the entry of the first server is still there. The
    // newest entry comes first, which makes log[0] the start-up backup.
    auto log = backup::read_verification_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["valid"], true);
}

TEST_F(BackupApi, WritersKeepWorkingWhileBackupsAndRestoresRun) {
    auto base = backup_as("tavrin_base.zip");
    std::atomic<bool> stop{false};
    std::atomic<int> created{0}, failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            // Each writer has a Client of its own and shares just the session cookie with admin.
            Client c(server->port());
            c.cookie = admin.cookie;
            for (int i = 0; !stop; ++i) {
                // The thread and loop numbers make the names unique, as in w0-0 or w2-17, so no
                // create can be refused as a duplicate. Any status but 201 counts as failed, even
                // a 503 while the database is being replaced.
                auto r = c.post("/api/folders", {{"name", fmt::format("w{}-{}", t, i)}});
                (r.status == 201 ? created : failed)++;
            }
        });
    for (int i = 0; i < 3; ++i) {
        auto made = ok_body(admin.post("/api/backup/now", json::object()));
        // EXPECT and not ASSERT while the writers run: leaving the test here would destroy threads
        // that are still joinable, which ends the whole process.
        EXPECT_EQ(made["verification"]["valid"], true) << made.dump();
        ok_body(admin.post("/api/backup/restore/" + base, json::object()));
    }
    stop = true;
    // Joining comes before the counters are read, so requests still under way are counted.
    for (auto& w : writers) w.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(created.load(), 0);
    // The number of folders cannot be checked, because each restore drops what the writers had
    // added since the base backup. A readable tree is what can be asked for.
    EXPECT_EQ(ok_body(admin.get("/api/folders"))["tree"].is_array(), true);
}

TEST_F(BackupApi, ABackupTakenDuringCreatesRestoresWholeTransactions) {
    // Each create writes the document and its audit entry in one transaction: a backup holding
    // one without the other would be a torn copy.
    std::atomic<bool> stop{false};
    std::atomic<int> created{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            Client c(server->port());
            c.cookie = admin.cookie;
            // The B prefix lets the queries below pick out these rows. The counter rises after the
            // answer, so a counted document is already committed.
            for (int i = 0; !stop; ++i)
                if (c.post("/api/wps", {{"wps_nr", fmt::format("B{}-{}", t, i)}, {"bezeichnung", "x"}}).status == 201)
                    ++created;
        });
    while (created < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At least 20 creates are confirmed before the backup starts, and the writers go on until 60
    // are. The copy therefore holds 20 or more documents, yet fewer than were created in the end.
    auto made = ok_body(admin.post("/api/backup/now", json::object()));
    while (created < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(made["verification"]["valid"], true) << made.dump();
    ok_body(admin.post("/api/backup/restore/" + made["filename"].get<std::string>(), json::object()));

    // Opens the restored file directly, with an empty key because it is not encrypted.
    db::Connection c((data / "tavrin.db").string(), "");
    // The check answers with the single row "ok" when the file is whole; the value is read by
    // position, without its column name.
    EXPECT_EQ(c.query_one("PRAGMA integrity_check")->begin()->get<std::string>(), "ok");
    auto n = c.query_one("SELECT count(*) AS n FROM wps_documents WHERE wps_nr LIKE 'B%'")->at("n").get<int>();
    EXPECT_GE(n, 20);
    EXPECT_LT(n, created.load());
    // Adds two counts: documents without a create entry, and create entries without their
    // document. One orphan of either kind makes the sum 1, so a zero rules out both.
    auto torn = c.query_one(
        "SELECT (SELECT count(*) FROM wps_documents w WHERE wps_nr LIKE 'B%' AND NOT EXISTS (SELECT 1 FROM audit_log a "
        "WHERE a.entity_type = 'wps' AND a.action = 'create' AND a.entity_id = w.id)) + (SELECT count(*) FROM audit_log "
        "a WHERE a.entity_type = 'wps' AND a.action = 'create' AND NOT EXISTS (SELECT 1 FROM wps_documents w WHERE "
        "w.id = a.entity_id)) AS n");
    EXPECT_EQ(torn->at("n"), 0);
    // The restored database takes writes again.
    EXPECT_EQ(admin.post("/api/wps", {{"wps_nr", "after-restore"}}).status, 201);
}

TEST_F(BackupApi, GuardsAndAFailedBackup) {
    Client anonymous(server->port());
    EXPECT_EQ(anonymous.post("/api/backup/now", json::object()).status, 401);
    EXPECT_EQ(anonymous.get("/api/backup/list").status, 401);
    Client viewer(server->port());
    // The server runs in this process, so the session can be created directly, without a user or a
    // login. The role may read the list and the log but not make a backup.
    viewer.cookie = access::create_session(99, "v", "Viewer", false, std::string("viewer"), {});
    auto r = viewer.post("/api/backup/now", json::object());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: backup.manage");
    EXPECT_EQ(viewer.get("/api/backup/list").status, 200);
    EXPECT_EQ(viewer.get("/api/backup/verification-log").status, 200);

    // A backup folder that cannot be created: 500 with the error, and a failure entry in the log.
    spit(data / "blocker", "a file where a folder should be");
    // Saved directly, because the settings request would refuse this path with a 400, as
    // SettingsAndStatus shows. The failure has to come up in the backup itself.
    backup::save_backup_settings({{"backup_path", (data / "blocker" / "b").string()}});
    r = admin.post("/api/backup/now", json::object());
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.json_body()["detail"].get<std::string>().starts_with("Cannot create backup directory: ")) << r.body;
    // A limit of 1 returns the newest entry, the failed backup. No file came of it, so the
    // filename is null, and the error is the text of the answer with create_failed: before it.
    auto log = backup::read_verification_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["filename"], nullptr);
    EXPECT_EQ(log[0]["valid"], false);
    EXPECT_TRUE(log[0]["errors"][0].get<std::string>().starts_with("create_failed: Cannot create backup directory: "));
}

}  // namespace
}  // namespace tavrin::test
