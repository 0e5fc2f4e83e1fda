// What the edge lets through to the records: numbers out of range, search text, full disks,
// leftovers of a crash.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/resource.h>

#include "backend/db/engine.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Percent-encodes each byte that is not a letter or digit, so wildcards and NUL bytes reach the
// server as search text instead of breaking the query string: "A%1" is sent as "A%251" and a NUL
// as "%00".
std::string enc(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a signed char above 0x7F would be negative, which isalnum does
    // not accept and which would index outside the hex table. Byte 0xC3 gives hex[12] and hex[3],
    // so "%C3".
    for (unsigned char c : s) {
        if (std::isalnum(c)) out.push_back(static_cast<char>(c));
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// get throws when the id is not a number, so a failed create ends the test here instead of passing
// a wrong id on.
long long id_of(const test::HttpResult& r) { return r.json_body()["id"].get<long long>(); }

}  // namespace

TEST(EdgeRecords, NumbersOutOfRangeAreRefusedNotWrapped) {
    test::TestServer server;
    auto admin = server.admin();
    auto folder = id_of(admin.post("/api/folders", {{"name", "F"}}));
    // The bodies are raw text because several of these numbers fit no C++ integer type. 1E400 is
    // too large even for a double; 18446744073709551615 is 2^64-1, which fits unsigned 64 bits but
    // would wrap to -1 when signed; 9.3e18 lies just above the signed maximum of about 9.22e18.
    struct Case {
        std::string method, path, body;
    } cases[] = {
        {"POST", "/api/folders", R"({"name": 1E400})"},
        {"POST", "/api/wps", R"({"wps_nr": "W-1", "folder_id": 1e19})"},
        {"POST", "/api/wps", R"({"wps_nr": "W-1", "folder_id": -1e19})"},
        {"POST", "/api/wps", R"({"wps_nr": "W-1", "folder_id": 18446744073709551615})"},
        {"POST", "/api/folders", R"({"name": "G", "parent_id": 99999999999999999999999})"},
        {"PATCH", "/api/wps/batch-move", R"({"ids": [1e19], "folder_id": 1})"},
        {"PUT", "/api/folders/" + std::to_string(folder), R"({"parent_id": 9.3e18})"},
    };
    for (const auto& c : cases) {
        auto r = admin.raw(c.method, c.path, c.body, "application/json");
        EXPECT_EQ(r.status, 422) << c.body << " " << r.body;
    }
    // A refusal must also store nothing: the WPS list is still empty after the refused POSTs.
    EXPECT_EQ(admin.get("/api/wps").json_body()["total"], 0);

    // The counter stops at the largest 64-bit number instead of wrapping to a negative one.
    EXPECT_EQ(admin.put("/api/settings/numbering", {{"counter", 9223372036854775807LL}}).status, 200);
    // Creating a record at the limit must still succeed, and the counter read back below has to be
    // exactly the same number.
    EXPECT_EQ(admin.post("/api/wps", {{"wps_nr", "W-9"}}).status, 201);
    EXPECT_EQ(admin.get("/api/settings/numbering").json_body()["counter"], 9223372036854775807LL);
    // Too large a counter has its own answer, status 400 with the limit in the text, unlike the
    // 422 of the cases above.
    auto huge = admin.raw("PUT", "/api/settings/numbering", R"({"counter": 99999999999999999999999})",
                          "application/json");
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(huge.json_body()["detail"], "Counter must be <= 9223372036854775807");
}

TEST(EdgeRecords, IntegersBeyondSixtyFourBitsInListItemsKeepTheirDigits) {
    test::TestServer server;
    auto admin = server.admin();
    // Thirty digits, and a value below the signed 64-bit minimum. A double keeps about 17
    // significant digits, so a detour through floating point would change both.
    const std::string big = "123456789012345678901234567890", negative = "-99999999999999999999";
    auto created = admin.raw("POST", "/api/wps",
                             R"({"wps_nr": "W-big", "lagen": [{"raupe": "1", "strom": )" + big + R"(, "spannung": )" +
                                 negative + R"(, "drahtvorschub": 1.5, "n": 12, "positionen": ["PA"]}]})",
                             "application/json");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto id = std::to_string(created.json_body()["id"].get<long long>());
    // Duplicating sends the stored list through another read and write, a second place where
    // digits could be lost.
    auto copy = admin.post("/api/wps/" + id + "/duplicate", nlohmann::json::object());
    ASSERT_EQ(copy.status, 201) << copy.body;
    for (const auto& path : {"/api/wps/" + id, "/api/wps/" + std::to_string(copy.json_body()["id"].get<long long>())}) {
        auto r = admin.get(path);
        ASSERT_EQ(r.status, 200);
        // The search runs on the raw body because parsing it would turn such integers into doubles
        // and hide a loss. It also relies on compact output, with no space after the colon.
        EXPECT_NE(r.body.find("\"strom\":" + big), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"spannung\":" + negative), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"drahtvorschub\":1.5"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"n\":12"), std::string::npos) << r.body;
    }
    // A declared text field still refuses a number, however long.
    auto typed = admin.raw("POST", "/api/wps", R"({"wps_nr": "W-2", "lagen": [{"raupe": )" + big + "}]}",
                           "application/json");
    EXPECT_EQ(typed.status, 422) << typed.body;
    // The PDF has to cope with the oversized values too; only its status is checked.
    EXPECT_EQ(admin.get("/api/wps/" + id + "/pdf").status, 200);
}

TEST(EdgeRecords, SearchIsLikeBetweenWildcardsOnEveryList) {
    test::TestServer server;
    auto admin = server.admin();
    // The two numbers differ only in the middle character, so "_" as a wildcard finds both while a
    // literal underscore would find one. Only the first record contains "100%".
    ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "A_1"}, {"bezeichnung", "100% Argon"}}).status, 201);
    ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "AB1"}, {"bezeichnung", "Mischgas"}}).status, 201);
    ASSERT_EQ(admin.post("/api/wpqr", {{"wpqr_nr", "A_1"}, {"standard", "100% ISO"}}).status, 201);
    ASSERT_EQ(admin.post("/api/wpqr", {{"wpqr_nr", "AB1"}, {"standard", "ISO"}}).status, 201);
    // Runs one search and returns the numbers found, whichever of the three key names the list
    // uses. The document lists are asked to sort by doc_nr, the others by created_at.
    auto numbers = [&](const std::string& list, const std::string& search) {
        auto r = admin.get(list + "?sort_by=" + (list.find("documents") != std::string::npos ? "doc_nr" : "created_at") +
                           "&sort_dir=asc&search=" + enc(search));
        EXPECT_EQ(r.status, 200) << list << " " << r.body;
        std::vector<std::string> out;
        auto page = r.json_body();
        for (const auto& item : page["items"])
            out.push_back(item.contains("doc_nr") ? item["doc_nr"] : item.contains("wps_nr") ? item["wps_nr"] : item["wpqr_nr"]);
        // Sorting by bytes makes the comparison independent of the server's order. 'B' (0x42)
        // comes before '_' (0x5F), hence AB1 before A_1 in the expectations.
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    for (const std::string list : {"/api/wps", "/api/wpqr", "/api/documents/wps", "/api/documents/wpqr"}) {
        EXPECT_EQ(numbers(list, "a_1"), (V{"AB1", "A_1"})) << list;  // _ is any one character
        EXPECT_EQ(numbers(list, "A%1"), (V{"AB1", "A_1"})) << list;  // % is any run
        EXPECT_EQ(numbers(list, "100%"), V{"A_1"}) << list;
        // The explicit length keeps the NUL in the string. Without it the text would end at "A",
        // which matches both records.
        EXPECT_EQ(numbers(list, std::string("A\0", 2)), V{}) << list;  // never an empty filter
        EXPECT_EQ(numbers(list, std::string(1, '\0')), V{}) << list;
        EXPECT_EQ(numbers(list, ""), (V{"AB1", "A_1"})) << list;
    }
}

TEST(EdgeRecords, FullDiskAnswers507AndLosesNothing) {
    test::TestServer server;
    auto admin = server.admin();
    auto kept = id_of(admin.post("/api/wpqr", {{"wpqr_nr", "Q-1"}, {"standard", "ISO"}}));

    // The process may write files only up to a size the request below exceeds: to the writer
    // that looks exactly like a full disk (EFBIG instead of ENOSPC).
    uintmax_t largest = 0;
    // The limit is taken from the largest file present, so existing files stay below it. With a
    // largest file of 100 KiB, the limit is 356 KiB and the text sent is 1380 KiB.
    for (const auto& e : fs::recursive_directory_iterator(server.data_dir()))
        if (e.is_regular_file()) largest = std::max<uintmax_t>(largest, e.file_size());
    const rlim_t limit = largest + 256 * 1024;
    const std::string big(limit + 1024 * 1024, 'x');
    // By default SIGXFSZ ends the process; when it is ignored, the oversized write fails with
    // EFBIG and the server can answer.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. Keeping the hard limit lets the process raise it again
    // afterwards without privileges.
    rlimit tight{limit, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);

    // The requests run while this array is initialised, so all three happen under the tight limit.
    // Their answers are checked only once the old limit is back.
    struct Case {
        std::string what;
        test::HttpResult r;
    } cases[] = {
        {"database", admin.post("/api/wpqr", {{"wpqr_nr", "Q-2"}, {"standard", "ISO"}, {"roq_notes", big}})},
        {"settings file", admin.put("/api/settings/company-info", {{"company_name", big}})},
        {"attachment", admin.multipart("/api/wpqr/" + std::to_string(kept) + "/documents",
                                       {{"file", big, "scan.pdf", "application/pdf"}})},
    };
    ::setrlimit(RLIMIT_FSIZE, &saved);
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.status, 507) << c.what << " " << c.r.body;
        EXPECT_EQ(c.r.json_body()["detail"], "Not enough disk space to save the changes") << c.what;
    }
    // Only Q-1 may remain: the refused record and the refused attachment must leave no row behind.
    auto list = admin.get("/api/wpqr").json_body();
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(admin.get("/api/wpqr/" + std::to_string(kept) + "/documents").json_body(), json::array());
    // The attachment folder may exist as long as it is empty.
    EXPECT_FALSE(fs::exists(server.data_dir() / "wpqr_documents" / std::to_string(kept)) &&
                 !fs::is_empty(server.data_dir() / "wpqr_documents" / std::to_string(kept)));
    for (const auto& e : fs::directory_iterator(server.data_dir()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // With room again the same writes succeed.
    EXPECT_EQ(admin.post("/api/wpqr", {{"wpqr_nr", "Q-2"}, {"standard", "ISO"}, {"roq_notes", big}}).status, 201);
}

TEST(EdgeRecords, StartUpSweepRemovesLeftoversOfACrash) {
    // Both server runs share this directory, so the test owns it and removes it at the end.
    auto dir = test::make_temp_dir("tavrin-sweep");
    long long wpqr = 0;
    std::string kept_name;
    {
        test::TestServer server({.data_dir = dir, .keep_data = true});
        auto admin = server.admin();
        wpqr = id_of(admin.post("/api/wpqr", {{"wpqr_nr", "Q-1"}, {"standard", "ISO"}}));
        auto up = admin.multipart("/api/wpqr/" + std::to_string(wpqr) + "/documents",
                                  {{"file", "%PDF-1.4 kept", "kept.pdf", "application/pdf"}});
        ASSERT_EQ(up.status, 201);
        ASSERT_EQ(admin.put("/api/settings/company-info", {{"company_name", "Acme"}}).status, 200);
        // The server chooses the stored name. The folder holds just this one upload, so the loop
        // yields its name.
        for (const auto& e : fs::directory_iterator(dir / "wpqr_documents" / std::to_string(wpqr)))
            kept_name = e.path().filename();
    }
    // What uploads and settings writes in flight at a kill -9 leave behind.
    auto docs = dir / "wpqr_documents";
    // This file lies beside the kept upload in the folder of an existing record, so the folder
    // alone cannot tell them apart.
    std::ofstream(docs / std::to_string(wpqr) / "0123456789ab.pdf") << "half an upload";
    fs::create_directories(docs / "999");
    std::ofstream(docs / "999" / "abcdefabcdef.pdf") << "upload of a record never committed";
    std::ofstream(dir / "company_info.json.tmp123456") << "{\"company_na";
    std::ofstream(dir / "numbering_settings.json.tmp42") << "";
    // The name contains ".tmp" but does not continue with digits, and it must survive the sweep.
    std::ofstream(dir / "notes.tmpfile") << "not ours";

    // The capture has to exist before the second server starts, because the sweep reports during
    // start-up.
    test::LogCapture logs;
    {
        test::TestServer server({.data_dir = dir, .keep_data = true});
        auto admin = server.client();
        ASSERT_EQ(admin.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}}).status, 200);
        EXPECT_EQ(admin.get("/api/wpqr/" + std::to_string(wpqr) + "/documents").json_body().size(), 1u);
        EXPECT_EQ(admin.get("/api/settings/company-info").json_body()["company_name"], "Acme");
    }
    EXPECT_TRUE(fs::exists(docs / std::to_string(wpqr) / kept_name));
    EXPECT_FALSE(fs::exists(docs / std::to_string(wpqr) / "0123456789ab.pdf"));
    EXPECT_FALSE(fs::exists(docs / "999"));
    EXPECT_FALSE(fs::exists(dir / "company_info.json.tmp123456"));
    EXPECT_FALSE(fs::exists(dir / "numbering_settings.json.tmp42"));
    EXPECT_TRUE(fs::exists(dir / "notes.tmpfile"));
    EXPECT_TRUE(fs::exists(dir / "company_info.json"));
    auto text = logs.text();
    // Removed files must be named in the log, so an operator can see what disappeared.
    EXPECT_NE(text.find("0123456789ab.pdf"), std::string::npos) << text;
    EXPECT_NE(text.find("company_info.json.tmp123456"), std::string::npos) << text;
    fs::remove_all(dir);
}
