// ASME WPQ and WOPQ records of a welder: defaults, filters, partial updates and their guards,
// the same for both families.
#include <cstdio>
#include <fstream>

#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

// One set of values for the shared test body. Whatever differs between the two families has to be
// a field here, because the test reads it through GetParam() and has no branch of its own.
struct FamilyCase {
    const char* prefix;
    const char* not_found;
    const char* extra_key;  // a column only this family has
};

class AsmeWpqApi : public ServerSuite, public ::testing::WithParamInterface<FamilyCase> {
protected:
    // Creates a welder over the API and returns the id. It throws instead of using ASSERT, which
    // needs a function returning void; the response body then shows up as the reason for the
    // failed test.
    static long long welder(const std::string& name) {
        auto r = admin().post("/api/welders", {{"name", name}});
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json_body()["id"].get<long long>();
    }
};

// Runs once per family and builds three records for one welder, so the totals further down depend
// on the posts made here.
TEST_P(AsmeWpqApi, RecordsOfAWelder) {
    const auto& c = GetParam();
    std::string base = c.prefix;
    auto w = welder(std::string("ASME ") + c.prefix);
    auto empty = welder("Without records");
    // The JSON library reads braces holding key and value pairs as an object and {"WPS-1"} as an
    // array of one, which is why the checks below compare with an object and an array.
    auto r = admin().post(base, {{"welder_id", w}, {"certificate_number", "A/B:12"}, {c.extra_key, {{"k", "v"}}},
                                 {"wps_followed", {"WPS-1"}}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto rec = r.json_body();
    EXPECT_EQ(rec["status"], "active");
    EXPECT_EQ(rec["is_test_coupon"], false);
    EXPECT_EQ(rec["is_production_weld"], false);
    EXPECT_EQ(rec[c.extra_key], (json{{"k", "v"}}));
    EXPECT_EQ(rec["wps_followed"], json::array({"WPS-1"}));
    EXPECT_TRUE(rec["results"].is_null());
    // The only expired record, and a test coupon too. Both values differ from the defaults, so the
    // update below can show that fields it does not send are kept.
    auto expired = admin().post(base, {{"welder_id", w}, {"status", "expired"}, {"is_test_coupon", true}}).json_body();
    // An empty status falls back to the default just like a missing one. This third record also
    // counts in the total of 3.
    EXPECT_EQ(admin().post(base, {{"welder_id", w}, {"status", ""}}).json_body()["status"], "active");

    EXPECT_EQ(admin().post(base, {{"certificate_number", "x"}}).status, 422);
    EXPECT_EQ(admin().post(base, {{"welder_id", 999999}}).json_body()["detail"], "Welder not found");

    std::string one = base + "/" + std::to_string(expired["id"].get<long long>());
    // Only the thickness is sent. Had the update filled in defaults for the rest, is_test_coupon
    // would turn false and status would turn active.
    auto u = admin().put(one, {{"thickness", "12"}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json_body()["thickness"], "12");
    EXPECT_EQ(u.json_body()["is_test_coupon"], true);
    EXPECT_EQ(u.json_body()["status"], "expired");
    // Leaving status out keeps it, but an explicit null is refused.
    EXPECT_EQ(admin().put(one, {{"status", nullptr}}).status, 422);

    // Both filters apply together: the welder has three records, and one of them is expired.
    auto list = admin().get(base + "?status=expired&welder_id=" + std::to_string(w)).json_body();
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(list["items"][0]["id"], expired["id"]);
    // Collects the keys in the order they arrive, so the comparison covers the order as well as
    // the set. A list item is a short form without fields such as thickness or wps_followed.
    std::vector<std::string> keys;
    for (auto it = list["items"][0].begin(); it != list["items"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "welder_id", "status", "certificate_number",
                                              "specification_base_metals", "created_at", "updated_at"}));
    auto all = admin().get(base + "?welder_id=" + std::to_string(w)).json_body();
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(all["page_size"], 50);
    // It was created second, so without the update above the third record would come first.
    EXPECT_EQ(all["items"][0]["id"], expired["id"]);  // the last changed first
    // A welder without records gets an ordinary empty page, not an error.
    EXPECT_EQ(admin().get(base + "?welder_id=" + std::to_string(empty)).json_body(),
              (json{{"items", json::array()}, {"total", 0}, {"page", 1}, {"page_size", 50}}));
    // 200 is the largest page size accepted; 201 is refused rather than cut down.
    EXPECT_EQ(admin().get(base + "?page_size=201").status, 422);
    EXPECT_EQ(admin().get(base + "?page_size=200").status, 200);

    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get(one).status, 200);
    EXPECT_EQ(viewer.post(base, {{"welder_id", w}}).status, 403);
    EXPECT_EQ(viewer.put(one, {{"thickness", "1"}}).status, 403);
    EXPECT_EQ(viewer.del(one).status, 403);
    ASSERT_EQ(admin().del(one).status, 204);
    EXPECT_EQ(admin().get(one).json_body()["detail"], c.not_found);
    EXPECT_EQ(admin().del(one).json_body()["detail"], c.not_found);
    // Creating, updating and deleting these records leaves no audit entry. The pattern covers the
    // entity types of both families.
    EXPECT_EQ(count("audit_log WHERE entity_type LIKE 'asme_w%'"), 0);
}

// The name function cuts the ten characters of "/api/asme-" and leaves wpq or wopq. GoogleTest
// does not accept slashes or hyphens in these names, so a further prefix has to start the same
// way.
INSTANTIATE_TEST_SUITE_P(Families, AsmeWpqApi,
                         ::testing::Values(FamilyCase{"/api/asme-wpq", "ASME WPQ not found", "testing_variables"},
                                           FamilyCase{"/api/asme-wopq", "ASME WOPQ not found", "auto_variables"}),
                         [](const auto& info) { return std::string(info.param.prefix).substr(10); });

}  // namespace

namespace {

// Returns what the command writes to standard output; error output is included only if the command
// redirects it. The exit status is dropped and a failed popen gives an empty string, so callers
// judge by the text they find.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// A plain fixture, because the PDF test handles both families in one body and takes no parameter.
class AsmeWpqPdf : public ServerSuite {};

TEST_F(AsmeWpqPdf, OnePageCertificatesWithTheirVariables) {
    auto w = admin().post("/api/welders", {{"name", "Ola Nordmann"}, {"welder_number", "W-77"}}).json_body();
    // The number holds characters unfit for a file name, and special_variable is a bare string
    // where its neighbours are pairs of actual and range. Both must come through to the PDF.
    json wpq_body = {{"welder_id", w["id"]}, {"certificate_number", "A/B:12"}, {"wps_followed", {"WPS-100"}},
                     {"specification_base_metals", "SA-516 Gr. 70"}, {"is_test_coupon", true},
                     {"testing_variables", {{"process", {{"actual", "SMAW"}, {"range", "SMAW"}}},
                                            {"position", {{"actual", "6G"}, {"range", "All"}}},
                                            {"special_variable", "kept"}}},
                     {"results", {{"visual", "Acceptable"}}},
                     {"certification", {{"organization", "Stahlbau Nord"}, {"date", "01.04.2025"}}}};
    // Has no certificate number, so the file name has to fall back on the record's id.
    json wopq_body = {{"welder_id", w["id"]},
                      {"auto_variables", {{"process", {{"actual", "SAW"}, {"range", "SAW"}}}}},
                      {"manual_variables", {{"backing", {{"actual", "With"}, {"range", "With"}}}}}};
    auto wpq = admin().post("/api/asme-wpq", wpq_body).json_body();
    auto wopq = admin().post("/api/asme-wopq", wopq_body).json_body();
    auto dir = test::make_temp_dir("asme-wpq-pdf");
    // Stores a response as a file, checks its structure and page count, and returns its text for
    // the searches below.
    auto check = [&](const test::HttpResult& r, const std::string& name) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("Content-Type"), "application/pdf");
        auto file = dir / (name + ".pdf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before qpdf opens it.
        std::ofstream(file, std::ios::binary) << r.body;
        auto q = run("qpdf --check '" + file.string() + "' 2>&1");
        EXPECT_NE(q.find("No syntax or stream encoding errors found"), std::string::npos) << q;
        EXPECT_NE(run("pdfinfo '" + file.string() + "'").find("Pages:           1"), std::string::npos);
        return run("pdftotext '" + file.string() + "' - 2>/dev/null");
    };
    auto r = admin().get("/api/asme-wpq/" + std::to_string(wpq["id"].get<long long>()) + "/pdf");
    // The slash and the colon of A/B:12 each become an underscore.
    EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"ASME_WPQ_A_B_12.pdf\"");
    auto text = check(r, "wpq");
    for (const char* s : {"Ola Nordmann", "W-77", "Welder performance qualification", "QW-484A", "SMAW", "6G",
                          "Welding process", "special_variable", "kept", "SA-516 Gr. 70", "WPS-100", "Acceptable"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

    auto r2 = admin().get("/api/asme-wopq/" + std::to_string(wopq["id"].get<long long>()) + "/pdf?locale=de");
    EXPECT_EQ(r2.header("Content-Disposition"),
              "inline; filename=\"ASME_WOPQ_" + std::to_string(wopq["id"].get<long long>()) + ".pdf\"");
    auto de = check(r2, "wopq");
    // Labels are translated while entered values stay as they are: backing is printed as
    // Badsicherung, but its value remains With.
    for (const char* s : {"Ola Nordmann", "Bedienerqualifizierung", "QW-484B", "Automatische Schweißeinrichtung",
                          "Maschinelle / manuelle Schweißeinrichtung", "SAW", "Badsicherung", "With"})
        EXPECT_NE(de.find(s), std::string::npos) << s << "\n" << de;

    EXPECT_EQ(admin().get("/api/asme-wpq/" + std::to_string(wpq["id"].get<long long>()) + "/pdf?locale=xx").status, 422);
    EXPECT_EQ(admin().get("/api/asme-wpq/999999/pdf").json_body()["detail"], "ASME WPQ not found");
    // Removes the row behind the API's back. The answer then names the welder and not the record,
    // so the record is still found while its welder is gone.
    sql("DELETE FROM welders WHERE id = ?", {w["id"]});
    EXPECT_EQ(admin().get("/api/asme-wopq/" + std::to_string(wopq["id"].get<long long>()) + "/pdf").json_body()["detail"],
              "Welder not found");
    fs::remove_all(dir);

}

}  // namespace
