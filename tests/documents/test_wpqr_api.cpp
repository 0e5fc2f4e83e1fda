// The WPQR API: representation with computed flags, freeze and check order, duplication,
// listing, and attachments on disk (generated names, limits, failures half-way, deletion).
#include <signal.h>
#include <sys/resource.h>

#include <regex>

#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

// Helpers for the tests below. They work through the HTTP API with an admin session, except for
// folder and files_in, which look at the server's data directory itself, so that a test can
// compare what the API answers with what is really on disk.
class WpqrApi : public ServerSuite {
protected:
    // Takes the body by value so that it can fill in "standard", without which the API answers
    // 422. It throws instead of asserting because the fatal gtest assertions need a function
    // returning void; the exception fails the calling test and carries the server's answer.
    static json create(json body) {
        if (!body.contains("standard")) body["standard"] = "ISO 15614-1";
        auto r = admin().post("/api/wpqr", body);
        if (r.status != 201) throw std::runtime_error("create failed: " + r.body);
        return r.json_body();
    }
    static std::string path(const json& doc) { return "/api/wpqr/" + std::to_string(doc["id"].get<long long>()); }
    // Attachments lie in one folder per WPQR, named after its id. The folder may be absent: a WPQR
    // whose only upload failed has none.
    static fs::path folder(const json& doc) {
        return server->data_dir() / "wpqr_documents" / std::to_string(doc["id"].get<long long>());
    }
    // Sends the content as the part named "file", with the same content type whatever the name
    // says. The raw result is returned, unchecked, because several tests expect a refusal.
    static test::HttpResult upload(const json& doc, const std::string& name, const std::string& content) {
        return admin().multipart(path(doc) + "/documents", {{"file", content, name, "application/pdf"}});
    }
    // A missing folder counts as empty. All directory entries count, whatever their name, so a
    // half-written or temporary file left behind would raise the number too.
    static size_t files_in(const fs::path& dir) {
        std::error_code ec;
        if (!fs::exists(dir, ec)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

TEST_F(WpqrApi, CreateDefaultsAndComputedValues) {
    auto r = admin().post("/api/wpqr", {{"wpqr_nr", "Q-DEF"}, {"standard", "ISO 15614-1"}, {"status", "approved"},
                                        {"tensile_requirement", {{"rm", "470"}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto q = r.json_body();
    // The body asked for "approved", but a new record starts as a draft; approval takes an update
    // of its own.
    EXPECT_EQ(q["status"], "draft");
    EXPECT_EQ(q["revision"], "0");
    EXPECT_EQ(q["approval_test_ped"], false);
    // A list that was not sent reads as null here, not as an empty list as it does for a WPS.
    EXPECT_TRUE(q["tensile_rows"].is_null());
    EXPECT_EQ(q["tensile_requirement"], (json{{"rm", "470"}}));
    EXPECT_EQ(q["document_count"], 0);
    EXPECT_EQ(q["pwps_approved"], false);
    EXPECT_EQ(q["rwt_approved"], false);
    EXPECT_EQ(admin().get(path(q)).json_body(), q);
    EXPECT_EQ(admin().get("/api/wpqr/999999").json_body()["detail"], "WPQR not found");

    // One fault per body: no standard, no number, a number that is not text, a text where a list
    // belongs, and null for a flag. Leaving the flag out is fine and gives false, as seen above;
    // sending null is not.
    for (const json& body : {json{{"wpqr_nr", "Q"}}, json{{"standard", "S"}}, json{{"wpqr_nr", 1}, {"standard", "S"}},
                             json{{"wpqr_nr", "Q"}, {"standard", "S"}, {"tensile_rows", "x"}},
                             json{{"wpqr_nr", "Q"}, {"standard", "S"}, {"approval_test_ped", nullptr}}})
        EXPECT_EQ(admin().post("/api/wpqr", body).status, 422) << body;
    // Any status text is stored; a NOT NULL column set to null is refused without storing anything.
    EXPECT_EQ(admin().put(path(q), {{"status", "archived"}}).json_body()["status"], "archived");
    // The valid manufacturer travels with each refused null as a probe. If an update were applied
    // key by key, "M" would show up in the read after the loop.
    for (const char* col : {"standard", "wpqr_nr", "status", "revision", "approval_test_ped"})
        EXPECT_EQ(admin().put(path(q), {{"manufacturer", "M"}, {col, nullptr}}).status, 422) << col;
    EXPECT_TRUE(admin().get(path(q)).json_body()["manufacturer"].is_null());
}

TEST_F(WpqrApi, ApprovalFlagsOfReferencedDocuments) {
    // Creates a WPS and approves it in a second request, because a status in the create body is
    // not kept.
    auto wps = [](const std::string& nr, const std::string& type, bool approve) {
        auto r = admin().post("/api/wps", {{"wps_nr", nr}, {"document_type", type}});
        if (approve) admin().put("/api/wps/" + std::to_string(r.json_body()["id"].get<long long>()),
                                 {{"status", "approved"}});
    };
    wps("AF-P", "pwps", true);
    wps("AF-R", "rwt", true);
    wps("AF-W", "wps", true);
    wps("AF-D", "rwt", false);
    // The references are json values so that a case can send null as well as text. Surrounding
    // spaces, tabs and line breaks are ignored in the lookup (" AF-P " finds AF-P), but case
    // counts: "af-p" finds nothing. Blank, empty and null references leave the flag false.
    struct Case {
        json pwps_ref, rwt_ref;
        bool pwps_ok, rwt_ok;
    } cases[] = {
        {" AF-P ", "\tAF-R\n", true, true},
        {"AF-W", "AF-W", false, false},  // approved, but of type "wps"
        {"AF-R", "AF-P", false, false},  // the types are crossed
        {"AF-P", "AF-D", true, false},   // not approved
        {"   ", nullptr, false, false},
        {"af-p", "", false, false},
    };
    // WPQR numbers are unique, so each case gets its own, AF-Q1 to AF-Q6.
    int n = 0;
    for (const auto& c : cases) {
        auto q = create({{"wpqr_nr", "AF-Q" + std::to_string(++n)}, {"pwps_ref", c.pwps_ref},
                         {"record_of_weld_test_ref", c.rwt_ref}});
        EXPECT_EQ(q["pwps_approved"], c.pwps_ok) << c.pwps_ref;
        EXPECT_EQ(q["rwt_approved"], c.rwt_ok) << c.rwt_ref;
    }
}

TEST_F(WpqrApi, ApprovedRecordIsFrozenUntilItsStatusChanges) {
    auto q = create({{"wpqr_nr", "FRZ-1"}, {"manufacturer", "Old"}});
    auto id = q["id"].get<long long>();
    ASSERT_EQ(admin().put(path(q), {{"status", "approved"}}).status, 200);
    // Taken after the approval, so the entry for the approval itself is already in this count.
    auto entries = audit_entries("wpqr", id).size();

    // An update that leaves the status alone is answered with 200 and the unchanged record, not
    // with an error, and it writes no audit entry. A caller learns from the body that nothing was
    // stored.
    auto r = admin().put(path(q), {{"manufacturer", "New"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["manufacturer"], "Old");
    EXPECT_EQ(audit_entries("wpqr", id).size(), entries);

    auto editor = user_with_role("editor");
    // A status change lifts the freeze for the whole body, so the manufacturer sent along with it
    // is stored too. Leaving "approved" does not need the approve permission; the editor may do
    // it.
    r = editor.put(path(q), {{"status", "draft"}, {"manufacturer", "New"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["manufacturer"], "New");
    EXPECT_EQ(r.json_body()["status"], "draft");
    auto log = audit_entries("wpqr", id);
    // Both changes end up in one entry. It is filed as a status change but still lists the
    // manufacturer with its old and new value.
    ASSERT_EQ(log.size(), entries + 1);
    EXPECT_EQ(log[0]["action"], "status_change");
    EXPECT_EQ(log[0]["changes"]["manufacturer"], (json{{"old", "Old"}, {"new", "New"}}));

    r = editor.put(path(q), {{"status", "approved"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: documents.approve");
    EXPECT_EQ(editor.put(path(q), {{"status", "reviewed"}}).status, 200);
    // The number check comes before the status check.
    create({{"wpqr_nr", "FRZ-TAKEN"}});
    // This body has two faults: the number is taken, and the editor may not approve. The answer is
    // 409 and not 403, which shows the order. A WPS checks the other way round.
    r = editor.put(path(q), {{"wpqr_nr", "FRZ-TAKEN"}, {"status", "approved"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json_body()["detail"], "WPQR number 'FRZ-TAKEN' already exists");
    EXPECT_EQ(admin().post("/api/wpqr", {{"wpqr_nr", "FRZ-TAKEN"}, {"standard", "S"}}).status, 409);
    EXPECT_EQ(editor.put(path(q), {{"wpqr_nr", "FRZ-1"}}).status, 200);  // its own number
}

TEST_F(WpqrApi, DuplicateCopiesWithoutAttachments) {
    // The source gets an attachment and is approved before it is copied, so the checks below show
    // that neither the file nor the status carries over.
    auto q = create({{"wpqr_nr", "W-1"}, {"folder_id", 4}, {"pwps_ref", "P"}, {"bend_rows", {{{"a", 1}}}}});
    ASSERT_EQ(upload(q, "a.pdf", "A").status, 201);
    ASSERT_EQ(admin().put(path(q), {{"status", "approved"}}).status, 200);
    // The same source is copied twice. The first copy still holds "W-1-Copy" when the second is
    // made, so the suffix goes on to "-Copy1".
    for (const char* nr : {"W-1-Copy", "W-1-Copy1"}) {
        auto r = admin().post(path(q) + "/duplicate", json::object());
        ASSERT_EQ(r.status, 201) << r.body;
        auto copy = r.json_body();
        EXPECT_EQ(copy["wpqr_nr"], nr);
        EXPECT_EQ(copy["status"], "draft");
        EXPECT_EQ(copy["document_count"], 0);
        EXPECT_EQ(copy["folder_id"], 4);
        EXPECT_EQ(copy["pwps_ref"], "P");
        EXPECT_EQ(copy["bend_rows"], q["bend_rows"]);
        // A copied WPQR is logged like a newly created one. Copying a WPS writes no entry.
        auto log = audit_entries("wpqr", copy["id"].get<long long>());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["summary"], std::string("wpqr '") + nr + "' created");
    }
}

TEST_F(WpqrApi, ListFiltersSortsAndChecksNumbers) {
    // The order of creation, B then A then C, differs from the order of the numbers, so a list
    // that ignored sort_by could not pass by chance.
    create({{"wpqr_nr", "LS-B"}, {"manufacturer", "Acme Steel"}});
    auto b = create({{"wpqr_nr", "LS-A"}, {"manufacturer", "Zeta"}});
    create({{"wpqr_nr", "LS-C"}, {"manufacturer", "acme works"}, {"folder_id", 9}});
    admin().put(path(b), {{"status", "Reviewed"}});
    // Returns the numbers of the listed items in the order of the answer. It throws on any status
    // but 200 and names the query, as many queries go through it.
    auto nrs = [](const std::string& q) {
        auto r = admin().get("/api/wpqr?" + q);
        if (r.status != 200) throw std::runtime_error(q + ": " + r.body);
        std::vector<std::string> out;
        auto body = r.json_body();
        for (const auto& i : body["items"]) out.push_back(i["wpqr_nr"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(nrs("search=LS-&sort_by=wpqr_nr&sort_dir=asc"), (V{"LS-A", "LS-B", "LS-C"}));
    // Without sort_dir the order is descending.
    EXPECT_EQ(nrs("search=LS-&sort_by=wpqr_nr"), (V{"LS-C", "LS-B", "LS-A"}));
    // The search also covers the manufacturer and ignores case: "ACME" appears in no number here,
    // yet finds "Acme Steel" and "acme works".
    EXPECT_EQ(nrs("search=ACME&sort_by=manufacturer&sort_dir=asc"), (V{"LS-B", "LS-C"}));
    EXPECT_EQ(nrs("search=LS-&status=Reviewed"), (V{"LS-A"}));
    // The status filter, unlike the search, compares exactly: the stored text is "Reviewed".
    EXPECT_EQ(nrs("search=LS-&status=reviewed"), V{});
    EXPECT_EQ(nrs("search=LS-&folder_id=9"), (V{"LS-C"}));
    // Three things in one query. "%25" arrives as "%", which need not occur in the number to
    // match. folder_id=0 selects records without a folder and so leaves out LS-C. An unknown sort
    // column is no error; LS-B, created first, then comes before LS-A.
    EXPECT_EQ(nrs("search=LS-%25&folder_id=0&sort_by=nope&sort_dir=asc"), (V{"LS-B", "LS-A"}));
    auto item = admin().get("/api/wpqr?search=LS-A").json_body()["items"][0];
    // Collects the keys in the order they are sent, so the comparison fixes the order of the
    // fields as well as the set. The computed flags and the attachment count are not part of a
    // list item.
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (V{"id", "folder_id", "wpqr_nr", "standard", "status", "manufacturer", "revision", "created_at",
                       "updated_at"}));
    for (const char* q : {"page=0", "page_size=101", "folder_id=x"})
        EXPECT_EQ(admin().get(std::string("/api/wpqr?") + q).status, 422) << q;

    EXPECT_EQ(admin().get("/api/wpqr/check-nr?nr=LS-A").json_body(), (json{{"exists", true}}));
    // With its own id excluded, a record does not clash with itself when it keeps its number.
    EXPECT_EQ(admin().get("/api/wpqr/check-nr?nr=LS-A&exclude_id=" + std::to_string(b["id"].get<long long>()))
                  .json_body(),
              (json{{"exists", false}}));
    EXPECT_EQ(admin().get("/api/wpqr/check-nr").status, 422);
    // An unknown id in the list is skipped, not refused, and "moved" counts the records really
    // found: 1 of 2.
    auto moved = admin().raw("PATCH", "/api/wpqr/batch-move", json{{"ids", {b["id"], 999999}}, {"folder_id", 9}}.dump(),
                             "application/json");
    EXPECT_EQ(moved.json_body(), (json{{"moved", 1}}));
    EXPECT_EQ(nrs("search=LS-&folder_id=9&sort_by=wpqr_nr&sort_dir=asc"), (V{"LS-A", "LS-C"}));
}

TEST_F(WpqrApi, AttachmentsAreStoredUnderGeneratedNames) {
    auto q = create({{"wpqr_nr", "ATT-1"}});
    auto other = create({{"wpqr_nr", "ATT-2"}});
    // Zero bytes and a byte that is not valid UTF-8 show that the content is handled as binary by
    // its length: 9 + 1000 + 7 = 1016 bytes. Code that stopped at the first zero would keep 9.
    std::string content = std::string("%PDF-1.4\n") + std::string(1000, '\0') + "binary\xff";
    auto r = upload(q, "report.PDF", content);
    ASSERT_EQ(r.status, 201) << r.body;
    auto doc = r.json_body();
    // Twelve hex digits replace the name, while the extension is kept in the case it was sent.
    EXPECT_TRUE(std::regex_match(doc["filename"].get<std::string>(), std::regex("[0-9a-f]{12}\\.PDF")))
        << doc["filename"];
    EXPECT_EQ(doc["original_name"], "report.PDF");
    EXPECT_EQ(doc["file_size"], content.size());
    EXPECT_EQ(doc["wpqr_id"], q["id"]);
    EXPECT_EQ(fs::file_size(folder(q) / doc["filename"].get<std::string>()), content.size());

    std::string doc_path = path(q) + "/documents/" + std::to_string(doc["id"].get<long long>());
    auto dl = admin().get(doc_path + "/download");
    ASSERT_EQ(dl.status, 200);
    EXPECT_EQ(dl.body, content);
    // The download does not repeat the application/pdf sent with the upload; it answers with a
    // neutral type and offers the original name for saving.
    EXPECT_EQ(dl.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=\"report.PDF\"");

    // Names without an extension, and hostile names: the stored file never leaves the folder.
    struct Case {
        const char* uploaded;
        const char* pattern;
    } cases[] = {{"README", "[0-9a-f]{12}"},
                 {"../../../../evil.sh", "[0-9a-f]{12}\\.sh"},
                 {"x.p/../../y", "[0-9a-f]{12}"},
                 {"a.\"; rm -rf", "[0-9a-f]{12}"}};
    for (const auto& c : cases) {
        auto res = upload(q, c.uploaded, "x");
        ASSERT_EQ(res.status, 201) << c.uploaded << ": " << res.body;
        EXPECT_TRUE(std::regex_match(res.json_body()["filename"].get<std::string>(), std::regex(c.pattern)))
            << c.uploaded << " -> " << res.json_body()["filename"];
        EXPECT_EQ(res.json_body()["original_name"], c.uploaded);
    }
    // The first report plus the four cases; the folder and the count in the API must agree.
    EXPECT_EQ(files_in(folder(q)), 5u);
    EXPECT_FALSE(fs::exists(server->data_dir() / "evil.sh"));
    EXPECT_EQ(admin().get(path(q)).json_body()["document_count"], 5);

    auto list = admin().get(path(q) + "/documents").json_body();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]["id"], doc["id"]);  // newest first
    EXPECT_EQ(admin().get(path(other) + "/documents").json_body(), json::array());
    EXPECT_EQ(admin().get("/api/wpqr/999999/documents").json_body()["detail"], "WPQR not found");

    // Through another WPQR's identifier the attachment does not exist.
    std::string foreign = path(other) + "/documents/" + std::to_string(doc["id"].get<long long>());
    // The attachment id exists, but under the other WPQR; both ids of the path must fit together.
    // That the refused delete left it alone is seen below, where the viewer still downloads it.
    EXPECT_EQ(admin().get(foreign + "/download").json_body()["detail"], "Document not found");
    EXPECT_EQ(admin().del(foreign).json_body()["detail"], "Document not found");

    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get(doc_path + "/download").status, 200);
    EXPECT_EQ(viewer.multipart(path(q) + "/documents", {{"file", "x", "x.txt"}}).status, 403);
    EXPECT_EQ(viewer.del(doc_path).status, 403);

    ASSERT_EQ(admin().del(doc_path).status, 204);
    EXPECT_FALSE(fs::exists(folder(q) / doc["filename"].get<std::string>()));
    EXPECT_EQ(admin().get(doc_path + "/download").status, 404);

    // A row whose file went missing.
    auto second = admin().get(path(q) + "/documents").json_body()[0];
    fs::remove(folder(q) / second["filename"].get<std::string>());
    // Here the row still exists, so the answer differs from the "Document not found" given when no
    // row fits.
    auto gone = admin().get(path(q) + "/documents/" + std::to_string(second["id"].get<long long>()) + "/download");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json_body()["detail"], "Document file not found on disk");
}

TEST_F(WpqrApi, RefusedUploadsLeaveNothingBehind) {
    auto q = create({{"wpqr_nr", "UPL-1"}});
    // Counts afresh at each call, and for this WPQR alone, so the same check can be repeated after
    // each failure.
    auto rows = [&] { return count("wpqr_documents WHERE wpqr_id = ?", {q["id"]}); };

    auto r = admin().multipart(path(q) + "/documents", {{"other", "x", "x.txt"}});
    EXPECT_EQ(r.status, 422);
    // The part has the right name but no file name, which makes it a plain form field and not an
    // upload.
    r = admin().multipart(path(q) + "/documents", {{"file", "plain field, no file name", ""}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(admin().multipart("/api/wpqr/999999/documents", {{"file", "x", "x.txt"}}).json_body()["detail"],
              "WPQR not found");
    EXPECT_EQ(admin().multipart("/api/wpqr/abc/documents", {{"file", "x", "x.txt"}}).status, 422);

    // The limit is 20 * 1024 * 1024 = 20971520 bytes and is inclusive: one byte more is refused,
    // exactly that many are stored.
    r = upload(q, "big.bin", std::string(20971521, 'b'));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json_body()["detail"], "Document file too large (max 20 MB)");
    EXPECT_EQ(upload(q, "max.bin", std::string(20971520, 'm')).status, 201);
    // One row and one file are the baseline for the failures below, hence the fatal assertions.
    ASSERT_EQ(rows(), 1);
    ASSERT_EQ(files_in(folder(q)), 1u);

    // The row cannot be written after the file was: the file goes again.
    sql("CREATE TRIGGER fail_doc BEFORE INSERT ON wpqr_documents BEGIN SELECT RAISE(FAIL, 'disk full'); END");
    r = upload(q, "late.pdf", "late");
    // Dropped before anything is checked, so a failing expectation cannot leave the trigger in
    // place; its name is used again below.
    sql("DROP TRIGGER fail_doc");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(files_in(folder(q)), 1u);

    // The same for a new WPQR: its folder goes as well.
    auto fresh = create({{"wpqr_nr", "UPL-2"}});
    sql("CREATE TRIGGER fail_doc BEFORE INSERT ON wpqr_documents BEGIN SELECT RAISE(FAIL, 'disk full'); END");
    // This WPQR has no folder yet, so undoing the upload must also remove the one made for it. In
    // the case above the folder had to stay, as it holds max.bin.
    r = upload(fresh, "late.pdf", "late");
    sql("DROP TRIGGER fail_doc");
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(fs::exists(folder(fresh)));

    // The disk fills up while the file is written.
    struct rlimit old {};
    // RLIMIT_FSIZE caps the size of files written by the calling process. The test therefore
    // relies on the server running in this same process.
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit fails
    // with an error that the server can answer.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The cap of 8 MiB lies below the 12 MiB sent, which in turn is below the upload limit, so the
    // write fails and not the size check. Only the soft limit is lowered; the untouched hard limit
    // lets the old value be restored.
    small.rlim_cur = 8u << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    r = upload(q, "full.bin", std::string(12u << 20, 'f'));
    // Restored before the checks, because the cap holds for all files the process writes, not just
    // for attachments.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r.json_body()["detail"], "Not enough disk space to save the changes");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(files_in(folder(q)), 1u);
}

TEST_F(WpqrApi, DeletingAWpqrRemovesItsFilesAndFolder) {
    auto q = create({{"wpqr_nr", "DEL-1"}});
    // A second WPQR with a file of its own shows that the deletion stays within one folder.
    auto keep = create({{"wpqr_nr", "DEL-2"}});
    ASSERT_EQ(upload(q, "one.pdf", "1").status, 201);
    ASSERT_EQ(upload(q, "two.pdf", "2").status, 201);
    ASSERT_EQ(upload(keep, "three.pdf", "3").status, 201);
    ASSERT_EQ(files_in(folder(q)), 2u);

    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.del(path(q)).status, 403);
    ASSERT_EQ(admin().del(path(q)).status, 204);
    EXPECT_FALSE(fs::exists(folder(q)));
    EXPECT_EQ(count("wpqr_documents WHERE wpqr_id = ?", {q["id"]}), 0);
    EXPECT_EQ(admin().get(path(q)).status, 404);
    EXPECT_EQ(files_in(folder(keep)), 1u);
    EXPECT_EQ(admin().get(path(keep)).json_body()["document_count"], 1);
    // The audit entries outlive the record and can still be read by its id.
    auto log = audit_entries("wpqr", q["id"].get<long long>());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["action"], "delete");
    EXPECT_EQ(admin().del(path(q)).json_body()["detail"], "WPQR not found");
}

}  // namespace
