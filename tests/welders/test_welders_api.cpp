// The welder register: records with audit entries, the paged list, photos through the hardened
// image path, attached documents, and deletion with the welder's files.
#include <fstream>
#include <regex>
#include <thread>

#include "backend/core/text.hpp"
#include "tests/documents/doc_support.hpp"
#include "tests/support/images.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so stored bytes can be compared exactly. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The helpers derive URLs and disk locations from the record's id alone. The expected storage
// layout is therefore spelled out here and not taken from a server answer.
class WeldersApi : public ServerSuite {
protected:
    static json create(json body) {
        // Throws instead of using an ASSERT macro, because those work only in functions returning
        // void. The exception fails the running test before it goes on with a record that has no
        // id.
        auto r = admin().post("/api/welders", body);
        if (r.status != 201) throw std::runtime_error("create failed: " + r.body);
        return r.json_body();
    }
    static std::string path(const json& w) { return "/api/welders/" + std::to_string(w["id"].get<long long>()); }
    // The argument what is the last URL segment, "photo" or "documents". The declared content type
    // is the same for each upload, so differing results come from the name and the bytes.
    static test::HttpResult upload(const json& w, const char* what, const std::string& name, const std::string& bytes) {
        return admin().multipart(path(w) + "/" + what, {{"file", bytes, name, "application/octet-stream"}});
    }
    // One file per welder, with the .png ending whatever was uploaded, so a new photo takes the
    // place of the old one.
    static fs::path photo_file(const json& w) {
        return server->data_dir() / "welder_photos" / (std::to_string(w["id"].get<long long>()) + ".png");
    }
    static fs::path doc_folder(const json& w) {
        return server->data_dir() / "welder_documents" / std::to_string(w["id"].get<long long>());
    }
};

TEST_F(WeldersApi, CreateReadUpdateWithAuditEntries) {
    auto w = create({{"name", "Anna Schmidt"}, {"welder_number", "S-17"}, {"remarks", "Links"}});
    EXPECT_EQ(w["name"], "Anna Schmidt");
    EXPECT_EQ(w["is_active"], true);
    EXPECT_EQ(w["documents"], json::array());
    EXPECT_TRUE(w["photo_path"].is_null());
    EXPECT_TRUE(w["photo_data"].is_null());
    // Iteration follows the order of the keys in the answer, so the positions checked below are
    // part of the expected format. The size check guards the indexing.
    std::vector<std::string> keys;
    for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[2], "photo_path");
    EXPECT_EQ(keys[3], "photo_data");
    // regex_match must cover the whole string, so the Z has to be its last character.
    EXPECT_TRUE(std::regex_match(w["updated_at"].get<std::string>(), std::regex(".*Z")));

    // A missing name and an is_active that is no boolean are both refused with 422.
    EXPECT_EQ(admin().post("/api/welders", json::object()).status, 422);
    EXPECT_EQ(admin().post("/api/welders", {{"name", "X"}, {"is_active", "maybe"}}).status, 422);

    // Only present keys apply; a present null clears; required columns refuse null.
    auto u = admin().put(path(w), {{"department", "Rohrbau"}, {"remarks", nullptr}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json_body()["department"], "Rohrbau");
    EXPECT_TRUE(u.json_body()["remarks"].is_null());
    // The welder number was not in the request body, so it must survive the update.
    EXPECT_EQ(u.json_body()["welder_number"], "S-17");
    EXPECT_EQ(admin().put(path(w), {{"name", nullptr}}).status, 422);
    EXPECT_EQ(admin().put(path(w), {{"is_active", nullptr}}).status, 422);

    // Unchanged values write no entry.
    ASSERT_EQ(admin().put(path(w), {{"department", "Rohrbau"}}).status, 200);
    auto log = audit_entries("welder", w["id"].get<long long>());
    // Two entries remain: the creation and the first update. The two updates refused with 422 and
    // the repeated department add none. The newest entry comes first.
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["action"], "update");
    EXPECT_EQ(log[1]["action"], "create");
    EXPECT_NE(log[1]["summary"].get<std::string>().find("Anna Schmidt"), std::string::npos);

    EXPECT_EQ(admin().get("/api/welders/999999").json_body()["detail"], "Welder not found");
    EXPECT_EQ(admin().put("/api/welders/999999", {{"name", "x"}}).json_body()["detail"], "Welder not found");
    // A viewer may read a welder, but creating, changing and deleting answer 403. A client without
    // a login gets 401 even for the list.
    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get(path(w)).status, 200);
    EXPECT_EQ(viewer.post("/api/welders", {{"name", "V"}}).status, 403);
    EXPECT_EQ(viewer.put(path(w), {{"name", "V"}}).status, 403);
    EXPECT_EQ(viewer.del(path(w)).status, 403);
    EXPECT_EQ(server->client().get("/api/welders").status, 401);
}

TEST_F(WeldersApi, ListFiltersSearchesAndPages) {
    // The exact name lists and the total below hold only if the table contains just the three
    // welders created next.
    sql("DELETE FROM welders");
    auto a = create({{"name", "ÖZTÜRK MEHMET"}, {"employer_name", "Stahlbau Nord"}});
    auto b = create({{"name", "JOHN SMITH"}, {"personnel_id", "P_100"}});
    auto c = create({{"name", "Maria Weber"}, {"welder_number", "W-3"}, {"is_active", false}});
    // Returns the names in the order of the answer, so each comparison checks the sorting as well
    // as the filter.
    auto names = [&](const std::string& q) {
        auto r = admin().get("/api/welders" + q);
        EXPECT_EQ(r.status, 200) << q << r.body;
        std::vector<std::string> out;
        auto body = r.json_body();
        for (auto& i : body["items"]) out.push_back(i["name"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(""), (V{"Maria Weber", "JOHN SMITH", "ÖZTÜRK MEHMET"}));  // newest first
    EXPECT_EQ(names("?search=smith"), V{"JOHN SMITH"});
    EXPECT_EQ(names("?search=" + url_encode("öztürk")), V{});  // case is ignored for ASCII letters only
    EXPECT_EQ(names("?search=" + url_encode("ÖZT")), V{"ÖZTÜRK MEHMET"});
    // The search also covers the employer name, and the next two queries match on the welder
    // number and the personnel id.
    EXPECT_EQ(names("?search=nord"), V{"ÖZTÜRK MEHMET"});
    EXPECT_EQ(names("?search=w-3"), V{"Maria Weber"});
    EXPECT_EQ(names("?search=" + url_encode("P_1")), V{"JOHN SMITH"});
    EXPECT_EQ(names("?search=" + url_encode("john smith")), V{"JOHN SMITH"});  // not split into words
    EXPECT_EQ(names("?is_active=false"), V{"Maria Weber"});
    // Both conditions must hold: Maria Weber also contains an m but is inactive, so she drops out.
    EXPECT_EQ(names("?is_active=true&search=m"), (V{"JOHN SMITH", "ÖZTÜRK MEHMET"}));

    // Three welders at two per page leave one, the oldest, on page 2, while total still counts all
    // three.
    auto page = admin().get("/api/welders?page=2&page_size=2").json_body();
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(page["page"], 2);
    EXPECT_EQ(page["page_size"], 2);
    ASSERT_EQ(page["items"].size(), 1u);
    auto item = page["items"][0];
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // List rows carry exactly these keys in this order. The full record has more, such as remarks,
    // photo_path and documents.
    EXPECT_EQ(keys, (V{"id", "name", "personnel_id", "welder_number", "employer_name", "is_active", "photo_data",
                       "updated_at"}));
    // Values out of range or not numeric are refused, not adjusted to the nearest valid one.
    for (const char* bad : {"?page_size=101", "?page=0", "?page_size=0", "?page=x"})
        EXPECT_EQ(admin().get(std::string("/api/welders") + bad).status, 422) << bad;
    // This is the largest signed 64-bit number. It parses as a page, but multiplying it by a page
    // size of two or more would overflow, and the answer must still be an empty page.
    EXPECT_EQ(admin().get("/api/welders?page=9223372036854775807").json_body()["items"], json::array());
    (void)a, (void)b, (void)c;
}

TEST_F(WeldersApi, PhotoIsStoredAsPngAndRefusalsKeepThePrevious) {
    auto w = create({{"name", "Foto"}});
    // Width and height differ so that swapped dimensions would be noticed.
    std::string jpeg = test::make_image(".jpg", 40, 30);
    auto r = upload(w, "photo", "portrait.jpg", jpeg);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["photo_path"], "welder_photos/" + std::to_string(w["id"].get<long long>()) + ".png");
    std::string png = slurp(photo_file(w));
    // Decoding the stored file as PNG shows that the JPEG was converted and not just renamed.
    auto decoded = test::decode_png(png);
    EXPECT_EQ(decoded.width, 40);
    EXPECT_EQ(decoded.height, 30);
    // The upload answer, the single record and the list row must all carry the bytes of the stored
    // file as a data URL.
    std::string url = "data:image/png;base64," + core::base64_encode(png);
    EXPECT_EQ(r.json_body()["photo_data"], url);
    EXPECT_EQ(admin().get(path(w)).json_body()["photo_data"], url);
    EXPECT_EQ(admin().get("/api/welders?search=Foto").json_body()["items"][0]["photo_data"], url);

    // Exactly the limit passes when it decodes (a PNG padded with an ancillary chunk), one byte more does not.
    std::string small = test::make_image(".png", 8, 8);
    // 5 * 1024 * 1024 bytes.
    const size_t limit = 5242880;
    // The closing IEND chunk has no data, so it is 12 bytes long: 4 for the length, 4 for the type
    // and 4 for the checksum.
    std::string head = small.substr(0, small.size() - 12);  // without IEND
    std::string iend = small.substr(small.size() - 12);
    // The added chunk has 12 bytes of framing of its own. Head (size - 12), chunk (limit - size)
    // and IEND (12) add up to exactly the limit. The lower-case first letter of the type marks the
    // chunk as ancillary, so decoders may skip it.
    std::string padded = head + test::png_chunk("prVt", std::string(limit - small.size() - 12, 'p')) + iend;
    ASSERT_EQ(padded.size(), limit);
    EXPECT_EQ(upload(w, "photo", "big.png", padded).status, 200);
    // A width of 8 instead of 40 shows that the second upload replaced the first photo.
    EXPECT_EQ(test::decode_png(slurp(photo_file(w))).width, 8);
    // Taken after the replacement: each refused upload below must leave exactly these bytes on
    // disk.
    std::string before = slurp(photo_file(w));

    struct Case {
        std::string bytes;
        int status;
        const char* detail;
    } cases[] = {
        {padded + "x", 400, "Photo file too large (max 5 MB)"},
        {"just some text, not a picture", 400, "Unsupported image format"},
        {test::decompression_bomb(), 400, "Unsupported image format"},
        {png.substr(0, 60), 400, "Unsupported image format"},
        {"", 400, "Unsupported image format"},
    };
    // The cases are one byte over the limit, plain text, an image that expands enormously, a PNG
    // cut off after 60 bytes, and an empty file. The photo path from the first upload still
    // applies, since it depends only on the id.
    for (const auto& c : cases) {
        auto res = upload(w, "photo", "photo.png", c.bytes);
        EXPECT_EQ(res.status, c.status) << c.detail;
        EXPECT_EQ(res.json_body()["detail"], c.detail);
        EXPECT_EQ(slurp(photo_file(w)), before);
        EXPECT_EQ(admin().get(path(w)).json_body()["photo_path"], r.json_body()["photo_path"]);
    }
    // path() reads nothing but the id, so a hand-made record is enough to address a welder that
    // does not exist.
    EXPECT_EQ(upload(json{{"id", 999999}}, "photo", "p.jpg", jpeg).json_body()["detail"], "Welder not found");
    EXPECT_EQ(user_with_role("viewer").multipart(path(w) + "/photo", {{"file", jpeg, "p.jpg"}}).status, 403);

    // A vanished file shows as no photo; deleting answers 200 with or without a photo.
    fs::remove(photo_file(w));
    EXPECT_TRUE(admin().get(path(w)).json_body()["photo_data"].is_null());
    // Stores a photo again, so that the first deletion has a file to remove and the second finds
    // none.
    ASSERT_EQ(upload(w, "photo", "p.jpg", jpeg).status, 200);
    auto d = admin().del(path(w) + "/photo");
    ASSERT_EQ(d.status, 200);
    EXPECT_TRUE(d.json_body()["photo_path"].is_null());
    EXPECT_FALSE(fs::exists(photo_file(w)));
    EXPECT_EQ(admin().del(path(w) + "/photo").status, 200);
    // Photo changes are not audited.
    EXPECT_EQ(audit_entries("welder", w["id"].get<long long>()).size(), 1u);
}

TEST_F(WeldersApi, DocumentsUnderGeneratedNamesAndTheirUploadedNames) {
    auto w = create({{"name", "Doku"}});
    // The stored name is twelve hex digits plus the last extension, with its case kept:
    // scan.tar.gz keeps only .gz, and .hidden counts as having none.
    struct Case {
        const char* uploaded;
        const char* pattern;
    } cases[] = {{"Zeugnis.PDF", "[0-9a-f]{12}\\.PDF"}, {"README", "[0-9a-f]{12}"}, {".hidden", "[0-9a-f]{12}"},
                 {"scan.tar.gz", "[0-9a-f]{12}\\.gz"}, {"../../evil.sh", "[0-9a-f]{12}\\.sh"},
                 {"Zeugnis.PDF", "[0-9a-f]{12}\\.PDF"}};
    json last;
    for (const auto& c : cases) {
        auto r = upload(w, "documents", c.uploaded, std::string("content of ") + c.uploaded);
        ASSERT_EQ(r.status, 200) << r.body;
        // New documents are appended, so the last element is the one just uploaded.
        last = r.json_body()["documents"].back();
        EXPECT_TRUE(std::regex_match(last["filename"].get<std::string>(), std::regex(c.pattern))) << last.dump();
        // The id is the stored name without its extension.
        EXPECT_EQ(last["filename"].get<std::string>().substr(0, 12), last["id"]);
        // The uploaded name is kept unchanged, even with path parts in it, since it does not
        // decide where the file is stored.
        EXPECT_EQ(last["original_name"], c.uploaded);
        EXPECT_EQ(last["size"], std::string("content of ").size() + strlen(c.uploaded));
        // The fraction is optional but has six digits if present. Unlike updated_at, this time has
        // no trailing Z.
        EXPECT_TRUE(std::regex_match(last["uploaded_at"].get<std::string>(),
                                     std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?")));
    }
    auto docs = admin().get(path(w)).json_body()["documents"];
    ASSERT_EQ(docs.size(), 6u);
    EXPECT_NE(docs[0]["id"], docs[5]["id"]);  // same name twice: two entries
    // Two levels above the welder's document folder is the data directory, so this is where the
    // name ../../evil.sh would have led.
    EXPECT_FALSE(fs::exists(server->data_dir() / "evil.sh"));

    std::string doc_path = path(w) + "/documents/" + docs[0]["id"].get<std::string>();
    auto dl = admin().get(doc_path);
    ASSERT_EQ(dl.status, 200);
    EXPECT_EQ(dl.body, "content of Zeugnis.PDF");
    EXPECT_EQ(dl.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=\"Zeugnis.PDF\"");

    // The name travels in the RFC 6266 form (the test client decodes its percent escapes again).
    auto umlaut = upload(w, "documents", "Prüfbescheinigung.pdf", "x").json_body()["documents"].back();
    EXPECT_EQ(admin().get(path(w) + "/documents/" + umlaut["id"].get<std::string>()).header("Content-Disposition"),
              "attachment; filename*=utf-8''Prüfbescheinigung.pdf");

    EXPECT_EQ(admin().get(path(w) + "/documents/000000000000").json_body()["detail"], "Document not found");
    EXPECT_EQ(admin().del(path(w) + "/documents/000000000000").json_body()["detail"], "Document not found");
    // Removes only the file, so the record still lists the document. The download must then report
    // a different detail than for an unknown id.
    fs::remove(doc_folder(w) / docs[1]["filename"].get<std::string>());
    std::string gone = path(w) + "/documents/" + docs[1]["id"].get<std::string>();
    EXPECT_EQ(admin().get(gone).json_body()["detail"], "Document file not found on disk");
    auto del = admin().del(gone);  // a missing file is no error
    ASSERT_EQ(del.status, 200);
    // Six documents from the table plus the one with the umlaut make seven, less the one just
    // deleted.
    EXPECT_EQ(del.json_body()["documents"].size(), 6u);
    ASSERT_EQ(admin().del(doc_path).status, 200);
    EXPECT_FALSE(fs::exists(doc_folder(w) / docs[0]["filename"].get<std::string>()));
    EXPECT_EQ(admin().get(doc_path).status, 404);

    // One byte more than 10 * 1024 * 1024 is refused; exactly that size passes below.
    auto big = upload(w, "documents", "big.bin", std::string(10485761, 'b'));
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.json_body()["detail"], "Document file too large (max 10 MB)");
    EXPECT_EQ(upload(w, "documents", "max.bin", std::string(10485760, 'm')).status, 200);
    EXPECT_EQ(user_with_role("viewer").get(path(w) + "/documents/" + docs[2]["id"].get<std::string>()).status, 200);
    EXPECT_EQ(user_with_role("viewer").del(path(w) + "/documents/" + docs[2]["id"].get<std::string>()).status, 403);
}

// All uploads extend the document list of the same welder, so an update that overwrote another
// would show up as a missing entry. They also share one file name, so the generated names must
// differ.
TEST_F(WeldersApi, ConcurrentUploadsKeepEveryDocument) {
    auto w = create({{"name", "Parallel"}});
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed, and the values are read after the joins.
    std::vector<int> status(kThreads);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto c = server->admin();
            status[i] = c.multipart(path(w) + "/documents", {{"file", "doc " + std::to_string(i), "d.txt"}}).status;
        });
    for (auto& t : threads) t.join();
    for (int s : status) EXPECT_EQ(s, 200);
    auto docs = admin().get(path(w)).json_body()["documents"];
    EXPECT_EQ(docs.size(), size_t(kThreads));
    // Counts the files on disk as well, which must agree with the number of recorded documents.
    EXPECT_EQ(std::distance(fs::directory_iterator(doc_folder(w)), fs::directory_iterator()), kThreads);
}

TEST_F(WeldersApi, DeletingAWelderRemovesItsFilesAndQualifications) {
    auto w = create({{"name", "Weg"}});
    // A second welder with a document shows that the deletion touches only the files of the one
    // addressed.
    auto keep = create({{"name", "Bleibt"}});
    ASSERT_EQ(upload(w, "photo", "p.png", test::make_image(".png", 4, 4)).status, 200);
    ASSERT_EQ(upload(w, "documents", "a.pdf", "a").status, 200);
    ASSERT_EQ(upload(keep, "documents", "b.pdf", "b").status, 200);
    auto q = admin().post(path(w) + "/qualifications", {{"standard", "ISO 9606"}});
    ASSERT_EQ(q.status, 201) << q.body;

    // A refused deletion keeps record and files together.
    sql("CREATE TRIGGER keep_welder BEFORE DELETE ON welders BEGIN SELECT RAISE(FAIL, 'locked'); END");
    EXPECT_EQ(admin().del(path(w)).status, 500);
    // Must go before the real deletion below, which it would block as well.
    sql("DROP TRIGGER keep_welder");
    EXPECT_TRUE(fs::exists(photo_file(w)));
    EXPECT_TRUE(fs::exists(doc_folder(w)));

    ASSERT_EQ(admin().del(path(w)).status, 204);
    EXPECT_FALSE(fs::exists(photo_file(w)));
    EXPECT_FALSE(fs::exists(doc_folder(w)));
    EXPECT_TRUE(fs::exists(doc_folder(keep)));
    EXPECT_EQ(admin().get(path(w)).status, 404);
    // The missing welder is reported as such, not as an empty list of qualifications.
    EXPECT_EQ(admin().get(path(w) + "/qualifications").json_body()["detail"], "Welder not found");
    // Asks the database directly, because the API no longer shows qualifications of a deleted
    // welder.
    EXPECT_EQ(count("welder_qualifications WHERE welder_id = ?", {w["id"]}), 0);
    // The audit entries outlive the welder, with the deletion as the newest.
    auto log = audit_entries("welder", w["id"].get<long long>());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["action"], "delete");
    EXPECT_EQ(admin().del(path(w)).json_body()["detail"], "Welder not found");
}

}  // namespace
