// Document numbering: the number pattern, the six settings files and their endpoints, and when
// the creating endpoints advance a counter.
#include <fstream>
#include <sstream>

#include "backend/settings/numbering_settings.hpp"
#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

// A tm counts years from 1900 and months from 0, so date(2031, 3, 5) stores 131, 2 and 5. The time
// fields stay zero.
std::tm date(int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    return t;
}

// Reads the file whole; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Pins the replacement rules with a fixed date, 5 March 2031. Day and month are padded to two
// digits, the year has four, and the counter has no padding. A doubled percent is no escape: in
// "%%n" the first sign stays and "%n" is replaced, so counter 3 gives "%3".
TEST(FormatWpsNr, PlaceholdersInOrderOthersKept) {
    struct Case {
        const char* pattern;
        long long counter;
        const char* expected;
    } cases[] = {
        {"WPS-%y-%n", 7, "WPS-2031-7"},
        {"%d.%m.%y/%n", 7, "05.03.2031/7"},
        {"FIXED", 7, "FIXED"},
        {"%n-%n", 12, "12-12"},
        {"%n", 1000000, "1000000"},
        {"100% %x %%n %Y", 3, "100% %x %3 %Y"},  // other percent sequences stay
        {"", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::format_wps_nr(c.pattern, c.counter, date(2031, 3, 5)), c.expected) << c.pattern;
}

// Leaves out the date argument, so the function has to take the current local date by itself.
TEST(FormatWpsNr, UsesTodaysLocalDate) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(settings::format_wps_nr("%y", 1), std::to_string(local.tm_year + 1900));
}

// Gives these tests a suite, and with it a server and data directory, of their own. The tests
// inside still share the counters.
class NumberingApi : public ServerSuite {};

// Expects untouched settings, so it has to run before the tests below that create documents or
// write settings files.
TEST_F(NumberingApi, EveryFamilyHasDefaultsUpdateAndNext) {
    for (const auto& fam : settings::numbering_families()) {
        std::string p = std::string("/api/settings") + fam.path;
        SCOPED_TRACE(p);
        auto r = admin().get(p);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json_body(), (json{{"format", "%n"}, {"counter", 1}}));
        // The preview is the pattern filled with the current counter: "%n" and 1 give "1".
        EXPECT_EQ(admin().get(p + "/next").json_body(), (json{{"next_nr", "1"}}));

        r = admin().put(p, {{"format", "F-%n"}, {"counter", 41}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json_body(), (json{{"format", "F-%n"}, {"counter", 41}}));
        // Only format: the counter stays.
        EXPECT_EQ(admin().put(p, {{"format", "G-%n"}}).json_body()["counter"], 41);
        // Null keys leave the values.
        EXPECT_EQ(admin().put(p, {{"format", nullptr}, {"counter", nullptr}}).json_body(),
                  (json{{"format", "G-%n"}, {"counter", 41}}));
        // A counter below 1 is refused and nothing is saved, the pattern included.
        r = admin().put(p, {{"format", "H-%n"}, {"counter", 0}});
        // The body paired a valid pattern with a bad counter. Both are checked before saving,
        // which the later "G-41" confirms: neither "H-%n" nor 0 was stored.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json_body()["detail"], "Counter must be >= 1");
        EXPECT_EQ(admin().put(p, {{"counter", "seven"}}).status, 422);
        EXPECT_EQ(admin().put(p, {{"format", 5}}).status, 422);
        EXPECT_EQ(admin().get(p + "/next").json_body()["next_nr"], "G-41");

        // Written whole, indented by two, non-ASCII escaped.
        ASSERT_EQ(admin().put(p, {{"format", "Nr-\xC3\xA4-%n"}}).status, 200);
        // Looks at the file itself, because the endpoint returns the decoded letter and would hide
        // how it was written.
        auto text = slurp(server->data_dir() / fam.file);
        EXPECT_NE(text.find("\n  \"format\": \"Nr-\\u00e4-%n\""), std::string::npos) << text;
        EXPECT_EQ(admin().get(p).json_body()["format"], "Nr-\xC3\xA4-%n");
    }
}

// Reading the settings and the next number needs no editing right; changing them does, and without
// a login even reading is refused.
TEST_F(NumberingApi, PermissionsOfTheEndpoints) {
    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get("/api/settings/numbering").status, 200);
    EXPECT_EQ(viewer.get("/api/settings/wpqr-numbering/next").status, 200);
    auto r = viewer.put("/api/settings/numbering", {{"counter", 5}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: settings.edit");
    EXPECT_EQ(server->client().get("/api/settings/numbering").status, 401);
}

TEST_F(NumberingApi, DamagedOrHandEditedFilesFallBackPerKey) {
    // The content is written to disk as it stands, and expected is what the endpoint must make of
    // it. A key that is absent, has the wrong type or, for the counter, lies below 1 gets its
    // default without affecting the other key.
    struct Case {
        const char* content;
        json expected;
    } cases[] = {
        {"not json", {{"format", "%n"}, {"counter", 1}}},
        {"[1, 2]", {{"format", "%n"}, {"counter", 1}}},
        {R"({"format": "X-%n"})", {{"format", "X-%n"}, {"counter", 1}}},
        {R"({"counter": 9})", {{"format", "%n"}, {"counter", 9}}},
        {R"({"format": 3, "counter": "9"})", {{"format", "%n"}, {"counter", 1}}},
        {R"({"format": "Y%n", "counter": 0})", {{"format", "Y%n"}, {"counter", 1}}},
    };
    auto file = server->data_dir() / "aws_pqr_numbering_settings.json";
    for (const auto& c : cases) {
        // The temporary stream replaces the old content and closes the file before the request, so
        // the endpoint reads the complete new text.
        std::ofstream(file) << c.content;
        EXPECT_EQ(admin().get("/api/settings/aws-pqr-numbering").json_body(), c.expected) << c.content;
    }
    // The increment works from what it could read.
    std::ofstream(file) << R"({"format": "Z%n"})";
    // Called directly in the test process, yet it changes the file that the server reads. The file
    // has no counter, so it counts from the default 1 to 2 and the next number is "Z2".
    settings::increment_aws_pqr_counter();
    EXPECT_EQ(admin().get("/api/settings/aws-pqr-numbering/next").json_body()["next_nr"], "Z2");
}

TEST_F(NumberingApi, CounterAdvancesOnlyOnPlainCreate) {
    // Needs no capture, since the client comes from a static member of the fixture.
    auto counter = [](const std::string& path) {
        return admin().get("/api/settings" + path).json_body()["counter"].get<long long>();
    };
    // Every document type of the WPS table advances the one WPS counter.
    long long wps = counter("/numbering");
    for (const char* type : {"wps", "pwps", "rwt"}) {
        auto r = admin().post("/api/wps", {{"wps_nr", std::string("CNT-") + type}, {"document_type", type}});
        ASSERT_EQ(r.status, 201) << r.body;
        // The expected value is raised together with the counter, so each round demands a step of
        // exactly one.
        EXPECT_EQ(counter("/numbering"), ++wps) << type;
    }
    // A number of the user's own choice, or an empty one, advances it as well.
    ASSERT_EQ(admin().post("/api/wps", {{"wps_nr", ""}}).status, 201);
    EXPECT_EQ(counter("/numbering"), ++wps);
    // Refused creations and duplicates do not.
    EXPECT_EQ(admin().post("/api/wps", {{"wps_nr", "CNT-wps"}}).status, 409);
    EXPECT_EQ(admin().post("/api/wps", {{"lagen", json::array()}}).status, 422);
    // Looks up the id by the document's number, because the creating loop did not keep it.
    auto id = admin().get("/api/wps/check-nr?nr=CNT-wps").json_body()["existing_ids"][0].get<long long>();
    EXPECT_EQ(admin().post("/api/wps/" + std::to_string(id) + "/duplicate", json::object()).status, 201);
    // Checked once after the two refusals and the duplicate; any of them advancing the counter
    // would show here.
    EXPECT_EQ(counter("/numbering"), wps);

    long long wpqr = counter("/wpqr-numbering");
    auto r = admin().post("/api/wpqr", {{"wpqr_nr", "CNT-Q"}, {"standard", "ISO 15614-1"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(counter("/wpqr-numbering"), ++wpqr);
    EXPECT_EQ(admin().post("/api/wpqr", {{"wpqr_nr", "CNT-Q"}, {"standard", "ISO 15614-1"}}).status, 409);
    // Lacks the standard, so it fails validation; the request before it fails because the number
    // is taken.
    EXPECT_EQ(admin().post("/api/wpqr", {{"wpqr_nr", "CNT-Q2"}}).status, 422);
    auto qid = r.json_body()["id"].get<long long>();
    EXPECT_EQ(admin().post("/api/wpqr/" + std::to_string(qid) + "/duplicate", json::object()).status, 201);
    EXPECT_EQ(counter("/wpqr-numbering"), wpqr);
    EXPECT_EQ(counter("/numbering"), wps);  // families are independent
}

// The counter may move only after the document is really stored; otherwise a failed create would
// use up a number.
TEST_F(NumberingApi, CreateThatFailsAtCommitDoesNotAdvance) {
    auto before = admin().get("/api/settings/numbering").json_body()["counter"].get<long long>();
    // An audit insert that fails aborts the whole creation after the document row was written.
    sql("CREATE TRIGGER fail_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(FAIL, 'disk full'); END");
    auto r = admin().post("/api/wps", {{"wps_nr", "CNT-FAIL"}});
    // Dropped before the checks, so that the trigger cannot break later tests on the shared
    // database, whatever the outcome here.
    sql("DROP TRIGGER fail_audit");
    EXPECT_EQ(r.status, 500);
    // In SQLite, RAISE(FAIL) does not undo earlier changes, so the missing row shows that the
    // server rolled back its transaction.
    EXPECT_EQ(count("wps_documents WHERE wps_nr = ?", {"CNT-FAIL"}), 0);
    EXPECT_EQ(admin().get("/api/settings/numbering").json_body()["counter"], before);
}
