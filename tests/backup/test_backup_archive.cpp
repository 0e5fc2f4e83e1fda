// Backup archives: what they hold and in which order, their manifest, and the sandboxed
// verification of good, damaged and hostile archives; the verification log.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include "backend/backup/archive.hpp"
#include "backend/backup/backup.hpp"
#include "backend/db/connection.hpp"
#include "tests/backup/backup_support.hpp"

namespace tavrin::test {
namespace {

// Computes the hash apart from the backup code, so that the manifest is compared with a second
// result. Each byte gives two lower-case digits, with a leading zero where needed: a byte of 10
// becomes 0a, and the 32 bytes become 64 characters.
std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    return hex;
}

// These tests never restart the server, so it is a plain member. It is declared first because the
// client and both paths are taken from it, and it is therefore also destroyed last.
class BackupArchive : public ::testing::Test {
protected:
    TestServer server;
    Client admin = server.admin();
    fs::path dir = server.data_dir() / "backups";
    fs::path data = server.data_dir();

    void SetUp() override { ok_body(admin.put("/api/backup/settings", {{"backup_path", dir.string()}})); }

    json backup_now() { return ok_body(admin.post("/api/backup/now", json::object())); }
    // The request succeeds even when the archive turns out to be bad; the verdict is in the
    // report. Tests of refused or absent names call the route directly, since those answer with
    // 400 or 404.
    json verify(const std::string& name) { return ok_body(admin.post("/api/backup/" + name + "/verify", json::object())); }

    // A fresh good backup, renamed so that later ones never replace it within the same second.
    fs::path good_backup(const std::string& as) {
        auto r = backup_now();
        fs::rename(dir / r["filename"].get<std::string>(), dir / as);
        return dir / as;
    }
};

TEST_F(BackupArchive, HoldsDatabaseAttachmentsAndManifestInPathOrder) {
    add_folders(3);
    // Without attachment folders: the database, the single files that exist, the manifest.
    spit(data / "company_info.json", R"({"name": "Schweißtechnik GmbH"})");
    auto first = backup_now();
    ASSERT_TRUE(first["success"]) << first.dump();
    auto entries = read_zip(dir / first["filename"].get<std::string>());
    std::vector<std::string> names;
    for (auto& [n, _] : entries) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"attachments/company_info.json", "manifest.json", "tavrin.db"}));
    // Takes the first archive away so that the list at the end holds one backup, even if the
    // second is made within the same second. Its log entry stays.
    fs::remove(dir / first["filename"].get<std::string>());

    spit(data / "welder_photos" / "7" / "photo.jpg", std::string(5000, 'p'));
    spit(data / "wpqr_documents" / "3" / "report.pdf", "%PDF-1.4 report");
    spit(data / "qualification_attachments" / "cert.pdf", "%PDF cert");
    spit(data / "numbering_settings.json", "{}");
    spit(data / "notification_settings.json", "{}");  // not part of a backup
    spit(data / "standard_editions.json", "{}");      // not part of a backup
    auto r = backup_now();
    ASSERT_TRUE(r["success"]);
    auto name = r["filename"].get<std::string>();
    // The 26 characters are the prefix with 7, date and time with 15 and the ending with 4, as in
    // tavrin_20250101_000000.zip.
    EXPECT_TRUE(name.starts_with("tavrin_") && name.ends_with(".zip") && name.size() == 26) << name;
    EXPECT_EQ(r["size_bytes"], fs::file_size(dir / name));
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_EQ(r["verification"]["valid"], true) << r["verification"].dump();
    EXPECT_EQ(r["verification"]["checks"]["db_row_counts"]["audit_log"].is_number(), true);
    EXPECT_EQ(r["verification"]["checks"]["db_row_counts"]["welders"].is_number(), true);
    EXPECT_EQ(r["verification"]["checks"]["db_row_counts"].size(), 4u);

    entries = read_zip(dir / name);
    names.clear();
    for (auto& [n, _] : entries) names.push_back(n);
    // Comparing with a sorted copy reports a wrong order as such; the full list after it also pins
    // down which files belong.
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(names, (std::vector<std::string>{"attachments/company_info.json", "attachments/numbering_settings.json",
                                               "attachments/qualification_attachments/cert.pdf",
                                               "attachments/welder_photos/7/photo.jpg",
                                               "attachments/wpqr_documents/3/report.pdf", "manifest.json",
                                               "tavrin.db"}));
    auto manifest = json::parse(std::find_if(entries.begin(), entries.end(), [](auto& e) {
                                    return e.first == "manifest.json";
                                })->second);
    EXPECT_EQ(manifest["format_version"], 1);
    EXPECT_EQ(manifest["db_encrypted"], false);
    // The manifest cannot list itself, as its hash would have to be part of its own text. With 7
    // entries in the archive it names 6 files.
    EXPECT_EQ(manifest["files"].size(), entries.size() - 1);
    for (auto& [n, content] : entries) {
        if (n == "manifest.json") continue;
        // The files are keyed by their full path in the archive, with attachments/ in front. Size
        // and hash are those of the unpacked content.
        EXPECT_EQ(manifest["files"][n]["size"], content.size()) << n;
        EXPECT_EQ(manifest["files"][n]["sha256"], sha256(content)) << n;
    }
    EXPECT_EQ(r["verification"]["checks"]["hashes_matched"], entries.size() - 1);

    // The copy is a complete database on its own, with the rows of the live one.
    auto tmp = make_temp_dir("bak-db");
    // The copy is opened in an empty folder, with no -wal or other companion file near it, so the
    // rows must be in this one file.
    spit(tmp / "copy.db", std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.first == "tavrin.db"; })->second);
    db::Connection c((tmp / "copy.db").string(), "");
    EXPECT_EQ(c.query_one("SELECT count(*) AS n FROM folders")->at("n"), 3);
    fs::remove_all(tmp);

    // Log, list and status agree with what was made.
    auto log = ok_body(admin.get("/api/backup/verification-log"));
    // Two entries, although one archive has been removed: the log records what was made and not
    // what is still there. The newest comes first.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["filename"], name);
    EXPECT_EQ(log[0]["valid"], true);
    EXPECT_EQ(log[0]["hashes_matched"], entries.size() - 1);
    auto list = ok_body(admin.get("/api/backup/list"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["filename"], name);
    EXPECT_EQ(list[0]["format"], "zip");
    auto status = ok_body(admin.get("/api/backup/status"));
    EXPECT_EQ(status["backup_count"], 1);
    EXPECT_EQ(status["path_writable"], true);
    // A tenth of an hour is six minutes, ample for the time between the backup and this request.
    EXPECT_LT(status["last_backup_age_hours"].get<double>(), 0.1);
}

TEST_F(BackupArchive, DamagedArchivesAreReportedNotTrusted) {
    add_folders(2);
    spit(data / "welder_photos" / "1.jpg", "photo");
    auto good = read_zip(good_backup("tavrin_good.zip"));
    // Changes a copy of the good entries, so each case starts from an intact archive and differs
    // from it in one place.
    auto with = [&](std::function<void(std::vector<std::pair<std::string, std::string>>&)> change) {
        auto e = good;
        change(e);
        return e;
    };
    auto drop = [](const std::string& n) {
        // The outer lambda takes n by value because it runs after drop has returned. The inner one
        // may refer to it, as it is used up within the same call.
        return [n](auto& e) { std::erase_if(e, [&](auto& x) { return x.first == n; }); };
    };
    // The errors are given by their beginnings, but their number must match exactly. The altered
    // photo yields no error text: the mismatch alone makes the archive invalid. db_open says that
    // the database check was reached and not that it passed, so it is true for the unreadable
    // database and false where the manifest is missing or cannot be parsed.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        // A non-empty text is written as the file itself. One case cuts the good archive after
        // 2000 bytes; a zip keeps its directory at the end, so what is left cannot be unpacked.
        std::string raw;  // instead of entries: the file's bytes
        std::vector<std::string> errors_start;
        bool db_open;
        std::vector<std::string> mismatched, missing;
    } cases[] = {
        {"tavrin_altered.zip", with([](auto& e) {
             // "photo" and "PHOTO" are both 5 bytes long, so the size still fits and just the hash
             // can reveal the change.
             for (auto& [n, c] : e)
                 if (n == "attachments/welder_photos/1.jpg") c = "PHOTO";
         }), "", {}, true, {"attachments/welder_photos/1.jpg"}, {}},
        {"tavrin_nomanifest.zip", with(drop("manifest.json")), "", {"manifest_missing"}, false, {}, {}},
        {"tavrin_nodb.zip", with(drop("tavrin.db")), "", {"db_missing"}, false, {}, {"tavrin.db"}},
        {"tavrin_badjson.zip", with([](auto& e) {
             for (auto& [n, c] : e)
                 if (n == "manifest.json") c = "{not json";
         }), "", {"manifest_parse_failed: "}, false, {}, {}},
        {"tavrin_notzip.zip", {}, "this is not an archive", {"extract_failed: "}, false, {}, {}},
        {"tavrin_truncated.zip", {}, slurp(dir / "tavrin_good.zip").substr(0, 2000), {"extract_failed: "}, false, {}, {}},
        {"tavrin_baddb.zip", with([](auto& e) {
             // The content has no SQLite header, so two findings are due: the hash does not match
             // and the database does not open. The first does not stop the check for the second.
             for (auto& [n, c] : e)
                 if (n == "tavrin.db") c = std::string(8192, 'x');
         }), "", {"db_open_failed: "}, true, {"tavrin.db"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raw.empty()) write_zip(dir / c.name, c.entries);
        else spit(dir / c.name, c.raw);
        auto rep = verify(c.name);
        EXPECT_EQ(rep["valid"], false);
        EXPECT_EQ(rep["format"], "zip");
        // Has to be an ASSERT, because the loop below indexes the errors by the expected number.
        ASSERT_EQ(rep["errors"].size(), c.errors_start.size()) << rep.dump();
        for (size_t i = 0; i < c.errors_start.size(); ++i)
            EXPECT_TRUE(rep["errors"][i].get<std::string>().starts_with(c.errors_start[i])) << rep["errors"][i];
        EXPECT_EQ(rep["checks"]["db_open"], c.db_open);
        // An empty vector becomes an empty JSON array, so the report must hold [] and not null
        // when there is nothing to name.
        EXPECT_EQ(rep["checks"]["hashes_mismatched"], json(c.mismatched));
        EXPECT_EQ(rep["checks"]["hashes_missing"], json(c.missing));
    }
    auto good_rep = verify("tavrin_good.zip");
    EXPECT_EQ(good_rep["valid"], true) << good_rep.dump();
    // The database and the photo; the manifest is not counted.
    EXPECT_EQ(good_rep["manifest"]["file_count"], 2);
    EXPECT_EQ(good_rep["checks"]["db_row_counts"]["audit_log"].is_number(), true);
}

TEST_F(BackupArchive, ClimbingEntriesStayInsideTheSandbox) {
    auto good = read_zip(good_backup("tavrin_base.zip"));
    // The process id keeps parallel runs apart.
    auto marker = "escape_" + std::to_string(::getpid()) + ".txt";
    auto entries = good;
    // Three ways out of the folder: climbing from the top, an absolute path, and climbing through
    // attachments/.
    entries.push_back({"../../../../../../tmp/" + marker, "climbed"});
    entries.push_back({"/tmp/abs_" + marker, "absolute"});
    entries.push_back({"attachments/../../" + marker, "climbed too"});
    // The manifest vouches for the entries where they must land: below the extraction folder.
    for (auto& [n, c] : entries)
        if (n == "manifest.json") {
            auto m = json::parse(c);
            // Sizes and hashes are right for the contents, 7, 8 and 11 bytes, so a file found in
            // its place has to match. The first two paths are given without their leading ../ or
            // slash; the third still points one level above the extraction folder.
            m["files"]["tmp/" + marker] = {{"size", 7}, {"sha256", sha256("climbed")}};
            m["files"]["tmp/abs_" + marker] = {{"size", 8}, {"sha256", sha256("absolute")}};
            m["files"]["../" + marker] = {{"size", 11}, {"sha256", sha256("climbed too")}};
            // c refers to the text inside entries, so this puts the new manifest into the archive.
            c = m.dump();
        }
    write_zip(dir / "tavrin_climb.zip", entries);
    auto rep = verify("tavrin_climb.zip");
    EXPECT_EQ(rep["checks"]["extract"], true);
    // Together with the empty mismatch list this shows where things went: the first two files were
    // found below the extraction folder with the right content, and the path leading outside was
    // not followed but reported as missing.
    EXPECT_EQ(rep["checks"]["hashes_missing"], json::array({"../" + marker})) << rep.dump();
    EXPECT_TRUE(rep["checks"]["hashes_mismatched"].empty());
    EXPECT_FALSE(fs::exists("/tmp/" + marker));
    EXPECT_FALSE(fs::exists("/tmp/abs_" + marker));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / marker));
    EXPECT_FALSE(fs::exists(dir / marker));

    // A restore of the same archive writes nothing outside DATA_DIR either.
    ok_body(admin.post("/api/backup/restore/tavrin_climb.zip", json::object()));
    EXPECT_FALSE(fs::exists("/tmp/" + marker));
    // One level above the data folder, where the third entry would land if its path were simply
    // joined to it.
    EXPECT_FALSE(fs::exists(data.parent_path() / marker));
    EXPECT_FALSE(fs::exists(data / marker));
}

TEST_F(BackupArchive, NamesLegacyFilesAndLinksOutside) {
    add_folders(4);
    // A legacy backup is a plain database file: only the database checks apply.
    for (auto& [n, c] : read_zip(good_backup("tavrin_for_legacy.zip")))
        if (n == "tavrin.db") spit(dir / "tavrin_20200101_000000.db", c);
    {
        // An older database without the audit trail: its count is null, the backup still valid.
        db::Connection c((dir / "tavrin_20200101_000000.db").string(), "");
        // The connection closes at the end of this block, before the file is verified.
        c.exec("DROP TABLE audit_log");
    }
    auto legacy = verify("tavrin_20200101_000000.db");
    EXPECT_EQ(legacy["format"], "db");
    EXPECT_EQ(legacy["manifest"], nullptr);
    EXPECT_EQ(legacy["valid"], true) << legacy.dump();
    EXPECT_EQ(legacy["checks"]["db_row_counts"]["audit_log"], nullptr);
    EXPECT_TRUE(legacy["checks"]["db_row_counts"]["wps_documents"].is_number());
    EXPECT_EQ(legacy["checks"]["manifest_present"], false);
    spit(dir / "tavrin_broken.db", std::string(4096, 'z'));
    EXPECT_EQ(verify("tavrin_broken.db")["valid"], false);

    auto outside = make_temp_dir("bak-outside");
    // The outside file is a good database that would verify under a proper name in the folder. The
    // refusals below can therefore only come from where it lies.
    fs::copy_file(dir / "tavrin_20200101_000000.db", outside / "stolen.db");
    fs::create_symlink(outside / "stolen.db", dir / "tavrin_link.db");
    EXPECT_EQ(verify("tavrin_link.db")["errors"], json::array({"path_traversal_blocked"}));
    // This name starts with the prefix and exists as a folder, so paths built on it pass the name
    // check and resolve. From backups/tavrin_x, two steps up lead to the data folder: the first
    // path ends at a file that is not there, the second at a real file outside.
    fs::create_directories(dir / "tavrin_x");
    EXPECT_EQ(backup::verify_backup("tavrin_x/../../nothing_here.zip")["errors"], json::array({"not_found"}));
    fs::copy_file(outside / "stolen.db", outside / "stolen.zip");
    auto climbing = "tavrin_x/../../" + fs::relative(outside / "stolen.zip", data).string();
    // Called directly, because the slashes would split the name into several parts of a URL.
    EXPECT_EQ(backup::verify_backup(climbing)["errors"], json::array({"path_traversal_blocked"})) << climbing;

    auto bad = backup::verify_backup("backup.zip");
    EXPECT_EQ(bad["errors"], json::array({"invalid_filename"}));
    // A refused name is not looked at any further, so even its ending gives no format.
    EXPECT_EQ(bad["format"], nullptr);
    auto r = admin.post("/api/backup/backup.zip/verify", json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json_body()["detail"], "Invalid backup filename");
    r = admin.post("/api/backup/tavrin_absent.zip/verify", json::object());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json_body()["detail"], "Backup file not found");
    // Restore and delete refuse the link in the same way and leave the outside file alone.
    EXPECT_EQ(admin.post("/api/backup/restore/tavrin_link.db", json::object()).status, 400);
    // Deleting answers 404 and restoring 400, each the same as for a file that does not exist.
    EXPECT_EQ(admin.del("/api/backup/tavrin_link.db").status, 404);
    EXPECT_TRUE(fs::exists(outside / "stolen.db"));
    fs::remove_all(outside);
}

TEST(BackupScratch, FoldersOfGoneProcessesAreRemovedOthersKept) {
    // A child that ends at once provides the id of a process that is gone. It leaves by _exit so
    // that none of the exit handlers inherited from the test program run. Waiting for it matters:
    // until it is collected, its id still belongs to a process.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const auto tmp = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    // The owner's process id follows the prefix and decides whether a folder is stale; the tag
    // keeps the names of this run apart. The third folder shares the letters tavrin_bak but not
    // the underscore after them, so the prefix does not fit.
    const fs::path dead = tmp / fmt::format("tavrin_bak_{}_{}a", gone, tag);
    const fs::path alive = tmp / fmt::format("tavrin_bak_{}_{}b", ::getpid(), tag);
    const fs::path foreign = tmp / fmt::format("tavrin_bakery_{}", tag);
    for (const auto& d : {dead, alive, foreign}) {
        fs::create_directories(d);
        // With a file inside, the folder goes only if its content is removed with it.
        std::ofstream(d / "tavrin.db") << "x";
    }
    {
        backup::archive::TempDir mine("tavrin_bak_");
        // A search that starts and ends at position 0 is a test for a prefix: the folder carries
        // the id of this process, which is what keeps it from the clean-up.
        EXPECT_EQ(mine.path().filename().string().rfind("tavrin_bak_" + std::to_string(::getpid()) + "_", 0), 0u);
        auto removed = backup::archive::remove_stale_temp_dirs({"tavrin_bak_"});
        // Looks for one path and not for the exact list, as other stopped programs may have left
        // folders in the shared temporary directory.
        EXPECT_NE(std::find(removed.begin(), removed.end(), dead), removed.end());
        EXPECT_TRUE(fs::exists(mine.path()));
    }
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(foreign));
    // The clean-up leaves these two alone, so the test removes them itself.
    fs::remove_all(alive);
    fs::remove_all(foreign);
}

TEST(BackupLog, KeepsTheLast500AndReadsNewestFirst) {
    TestServer server;
    // Entries 0 to 500 are 501, one more than the log keeps, so entry 0 has to fall out.
    for (int i = 0; i < 501; ++i) backup::append_verification_log({{"ts", "t"}, {"filename", std::to_string(i)}, {"note", "ä"}});
    auto path = server.data_dir() / "backup_verification.log";
    auto text = slurp(path);
    // Counting line ends also shows that the last line is closed, so that the next entry starts on
    // a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 500);
    // Entry 1 is now the oldest. The keys stand in the order they were given, and the umlaut is
    // escaped, which keeps the file plain ASCII.
    EXPECT_TRUE(text.starts_with(R"({"ts":"t","filename":"1","note":"\u00e4"})" "\n")) << text.substr(0, 80);
    auto last = backup::read_verification_log(50);
    ASSERT_EQ(last.size(), 50u);
    EXPECT_EQ(last[0]["filename"], "500");
    // Counting back from 500, the fiftieth entry is 451.
    EXPECT_EQ(last[49]["filename"], "451");
    // Blank and damaged lines count among the last lines read, and are skipped.
    std::ofstream(path, std::ios::app) << "garbage line\n\n";
    // The last three lines are entry 500, the garbage and the blank one, so one entry comes back.
    // If bad lines were dropped before counting, there would be three.
    last = backup::read_verification_log(3);
    EXPECT_EQ(last, json::array({{{"ts", "t"}, {"filename", "500"}, {"note", "ä"}}}));
    // Zero and negative limits give an empty list and not the whole log.
    EXPECT_TRUE(backup::read_verification_log(0).empty());
    EXPECT_TRUE(backup::read_verification_log(-3).empty());
}

}  // namespace
}  // namespace tavrin::test
