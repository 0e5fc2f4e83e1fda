// The WPS and WPQR PDF endpoints against the real server and the real browser.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "backend/pdf_export/pdf_merge.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped and a failed popen gives an empty string, so callers judge success by the text alone;
// error output is included only if the command redirects it.
std::string run(const std::string& cmd) {
    std::array<char, 4096> buf{};
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// qpdf --check and pdftotext of the PDF bytes.
std::string check_and_text(const std::string& pdf, const fs::path& dir, const std::string& name) {
    // The name is the file's stem, so two PDFs checked in one directory need different names or
    // the second overwrites the first.
    auto file = dir / (name + ".pdf");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before qpdf opens it.
    std::ofstream(file, std::ios::binary) << pdf;
    auto check = run("qpdf --check '" + file.string() + "' 2>&1");
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that has a
    // result. The text is still extracted after a failed check, and the qpdf output goes into the
    // message.
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    return run("pdftotext -layout '" + file.string() + "' - 2>/dev/null");
}

// Builds the body for creating a WPS with enough layers and drawings to exercise the whole form.
// The title carries markup on purpose, so that a test can look for the tags as plain text in the
// PDF.
json wps_body(const std::string& nr, const std::string& type = "wps") {
    json lagen = json::array();
    const char* procs[] = {"141", "135", "111"};
    // Layers are numbered from 1 while the processes repeat every three: i = 0 gives "1", 141,
    // Wurzellage; i = 4 gives "5", 135, Fülllage; i = 11 gives "12", 111, Decklage.
    for (int i = 0; i < 12; ++i)
        lagen.push_back({{"raupe", std::to_string(i + 1)}, {"prozess", procs[i % 3]},
                         {"lagenart", i == 0 ? "Wurzellage" : i == 11 ? "Decklage" : "Fülllage"},
                         {"strom", "120-140"}, {"spannung", "22-24"}, {"zusatzDurchmesser", "2.4"}});
    return {{"wps_nr", nr}, {"document_type", type}, {"titel", "<b>x</b>"}, {"auftragnehmer", "Stahlbau Muster GmbH"},
            {"grundwerkstoff_1", "S355J2+N"}, {"lagen", lagen},
            {"joint_design_config", {{"mode", "parametric"}, {"design_type", "ButtWeld"}, {"component1_type", "Y"},
                                     {"component2_type", "Y"}, {"params", {{"gap", "2-4"}}}, {"rotation", 0}}},
            {"weld_sequence_config",
             {{"segments", json::array({{{"uid", "1"}, {"path", "M 90 95 L 110 95 L 100 112 Z"}, {"label", "1"},
                                         {"labelPosX", 100}, {"labelPosY", 100}},
                                        {{"uid", "2"}, {"path", "M 85 80 L 115 80 L 110 95 L 90 95 Z"}, {"label", "2"},
                                         {"labelPosX", 100}, {"labelPosY", 88}}})}}}};
}

}  // namespace

// Creates one WPS and prints it through the endpoint under several locales, then checks headers,
// content and the error answers against the same record.
TEST(DocumentPdf, WpsInSeveralLocalesWithItsValuesAndLiteralTitle) {
    test::TestServer server;
    auto c = server.admin();
    auto made = c.post("/api/wps", wps_body("WPS-7/A"));
    ASSERT_EQ(made.status, 201) << made.body;
    // Read only after the ASSERT on 201, since an error body need not have an id.
    int id = made.json_body()["id"];
    auto dir = test::make_temp_dir("tavrin-pdf");

    auto en = c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=en");
    ASSERT_EQ(en.status, 200) << en.body;
    EXPECT_EQ(en.header("Content-Type"), "application/pdf");
    // The slash of "WPS-7/A" would act as a path separator in a file name, so it arrives as "_",
    // while the text inside the PDF keeps the slash.
    EXPECT_EQ(en.header("Content-Disposition"), "inline; filename=\"WPS_WPS-7_A.pdf\"");
    auto en_text = check_and_text(en.body, dir, "en");
    auto de_text = check_and_text(c.get("/api/wps/" + std::to_string(id) + "/pdf").body, dir, "de");
    EXPECT_NE(en_text.find("Welding Procedure Specification"), std::string::npos);
    // The request for this text named no locale, so a missing English heading shows that the
    // default is not English.
    EXPECT_EQ(de_text.find("Welding Procedure Specification"), std::string::npos);
    for (const auto* text : {&en_text, &de_text}) {
        EXPECT_NE(text->find("WPS-7/A"), std::string::npos);
        EXPECT_NE(text->find("S355J2+N"), std::string::npos);
        EXPECT_NE(text->find("<b>x</b>"), std::string::npos);  // printed, never interpreted
    }
    EXPECT_EQ(c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=sv").status, 200);
    EXPECT_EQ(c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=pl").status, 422);
    auto missing = c.get("/api/wps/99999/pdf");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body()["detail"], "WPS not found");
    EXPECT_EQ(c.get("/api/wpqr/99999/pdf").json_body()["detail"], "WPQR not found");
    // A new client carries no session, so the same URL that just answered 200 has to answer 401.
    EXPECT_EQ(server.client().get("/api/wps/" + std::to_string(id) + "/pdf").status, 401);
    fs::remove_all(dir);
}

// Proves the appended record by page arithmetic: a WPQR with a reference must be as long as one
// without it plus the referenced WPS. If those took 2 and 3 pages, the combined PDF would need 5.
TEST(DocumentPdf, WpqrIsFollowedByItsRecordOfWeldTest) {
    test::TestServer server;
    auto c = server.admin();
    // The reference in the WPQR is this document's number, not its id, so the two strings must
    // match.
    ASSERT_EQ(c.post("/api/wps", wps_body("RWT-1", "rwt")).status, 201);
    auto made = c.post("/api/wpqr", {{"wpqr_nr", "WPQR-1"}, {"standard", "ISO 15614-1"}, {"record_of_weld_test_ref", "RWT-1"}});
    ASSERT_EQ(made.status, 201) << made.body;
    auto alone = c.post("/api/wpqr", {{"wpqr_nr", "WPQR-2"}, {"standard", "ISO 15614-1"}});
    int with_id = made.json_body()["id"], alone_id = alone.json_body()["id"];

    auto both = c.get("/api/wpqr/" + std::to_string(with_id) + "/pdf?locale=de");
    auto single = c.get("/api/wpqr/" + std::to_string(alone_id) + "/pdf?locale=de");
    ASSERT_EQ(both.status, 200) << both.body;
    ASSERT_EQ(single.status, 200) << single.body;
    // The server is new and holds a single WPS, so the first list item is the referenced record.
    auto rwt_id = c.get("/api/wps?page_size=10").json_body()["items"][0]["id"].get<int>();
    auto rwt = c.get("/api/wps/" + std::to_string(rwt_id) + "/pdf?locale=de");
    // All three PDFs were requested in the same locale; another language could wrap differently
    // and change a page count.
    EXPECT_EQ(pdf::pdf_page_count(both.body), pdf::pdf_page_count(single.body) + pdf::pdf_page_count(rwt.body));
    EXPECT_EQ(both.header("Content-Disposition"), "inline; filename=\"WPQR_WPQR-1.pdf\"");
    auto dir = test::make_temp_dir("tavrin-wpqr");
    auto text = check_and_text(both.body, dir, "both");
    EXPECT_NE(text.find("WPQR-1"), std::string::npos);
    EXPECT_NE(text.find("RWT-1"), std::string::npos);
    fs::remove_all(dir);
}

// Ten requests at once must all be answered, and after the browser is killed the next request must
// bring up a new one. Reading the pid from the default renderer works only because the server
// renders inside this test process.
TEST(DocumentPdf, ParallelRequestsAndAKilledBrowser) {
    test::TestServer server;
    auto c = server.admin();
    int id = c.post("/api/wps", wps_body("WPS-P")).json_body()["id"];
    auto path = "/api/wps/" + std::to_string(id) + "/pdf?locale=en";
    // A first successful print ensures that the path and the record are good before the parallel
    // part starts.
    ASSERT_EQ(c.get(path).status, 200);

    // Declared after the server, client and path that the tasks capture by reference. It is
    // destroyed first, and futures from std::async wait for their task, so no task outlives what
    // it uses. The async policy forces real threads; deferred tasks would run one by one in get().
    std::vector<std::future<int>> results;
    for (int i = 0; i < 10; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            // Each task has its own client and borrows the session cookie, so the requests share a
            // login but no client object.
            test::Client k = server.client();
            k.cookie = c.cookie;
            return k.get(path).status;
        }));
    for (auto& r : results) EXPECT_EQ(r.get(), 200);

    pid_t pid = pdf::default_renderer().browser_pid();
    // Must stop the test before the kill below: a negated pid addresses a process group, and with
    // 0 the signal would go to the test's own group.
    ASSERT_GT(pid, 0);
    ::kill(-pid, SIGKILL);  // the browser with all it started (it may run under a wrapper script)
    // Signals take effect asynchronously, so the next request waits until the browser is really
    // gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto again = c.get(path);
    EXPECT_EQ(again.status, 200) << again.body;
    // A different pid shows that the answer came from a restarted browser, not from a survivor.
    EXPECT_NE(pdf::default_renderer().browser_pid(), pid);
}

// ---- the ASME and AWS families --------------------------------------------------------------

namespace {

// qpdf --check and the text of the PDF with its words joined by single blanks.
std::string family_text(const std::string& pdf, const fs::path& dir, const std::string& name) {
    // The layout mode of pdftotext pads columns and breaks lines, which would split a searched
    // phrase. With runs of blanks joined, "Remark\n   4711" becomes "Remark 4711". Leading blanks
    // vanish; one trailing blank may remain.
    auto text = check_and_text(pdf, dir, name);
    std::string out;
    for (char c : text) {
        // The form feed counts as a blank because pdftotext puts one at the end of a page.
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    return out;
}

// One row per document family, holding what differs between them: the route, the JSON key of the
// number and the start of the download name.
struct Family {
    const char* name;
    const char* prefix;
    const char* number;
    const char* file_prefix;
    // The first English entry must be a heading that the German form lacks, because the test also
    // checks its absence there. Later entries may be equal in both lists.
    std::vector<std::string> en, de;  // headings of the form in each language
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The rows are aggregates and must follow the member order of Family.
const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {"asme_wps", "/api/asme-wps", "wps_nr", "ASME_WPS_", {"Welding Procedure Specification (WPS)", "QW-482"},
         {"Schweißanweisung (WPS)", "QW-482"}},
        {"asme_pqr", "/api/asme-pqr", "pqr_nr", "ASME_PQR_", {"Procedure Qualification Record (PQR)", "QW-483"},
         {"Verfahrensqualifizierungsbericht (PQR)", "QW-483"}},
        {"aws_wps", "/api/aws-wps", "wps_nr", "AWS_WPS_", {"Welding Procedure Specification (WPS)", "D1.1"},
         {"Schweißanweisung (WPS)", "D1.1"}},
        {"aws_pqr", "/api/aws-pqr", "pqr_nr", "AWS_PQR_", {"Procedure Qualification Record (PQR)", "D1.1"},
         {"Verfahrensqualifizierungsbericht (PQR)", "D1.1"}},
    };
    return all;
}

json segments() {
    return json::array({{{"uid", "1"}, {"path", "M 90 95 L 110 95 L 100 112 Z"}, {"label", "1"}, {"labelPosX", 100},
                         {"labelPosY", 100}}});
}

}  // namespace

// Runs the same checks for each table row on one server. The traces name the family in a failure
// message, and a failed ASSERT ends the whole test, not just the current round.
TEST(FamilyPdf, EveryFamilyPrintsInEnglishAndGermanWithItsValues) {
    test::TestServer server;
    auto c = server.admin();
    auto dir = test::make_temp_dir("tavrin-family-pdf");
    for (const auto& f : families()) {
        SCOPED_TRACE(f.name);
        // The number holds both a slash and a colon: the file name must replace them, giving
        // "X_7_A", while the printed text must keep "X/7:A".
        json body = {{f.number, "X/7:A"}, {"remarks", "Remark 4711"},
                     {"preheat", {{"preheat_temp", "95"}}}};
        auto made = c.post(f.prefix, body);
        ASSERT_EQ(made.status, 201) << made.body;
        std::string one = std::string(f.prefix) + "/" + std::to_string(made.json_body()["id"].get<long long>());

        auto en = c.get(one + "/pdf?locale=en");
        ASSERT_EQ(en.status, 200) << en.body;
        EXPECT_EQ(en.header("Content-Type"), "application/pdf");
        // Path and header characters of the number become "_" in the file name.
        EXPECT_EQ(en.header("Content-Disposition"), std::string("inline; filename=\"") + f.file_prefix + "X_7_A.pdf\"");
        auto en_text = family_text(en.body, dir, std::string(f.name) + "_en");
        auto de = c.get(one + "/pdf");  // German by default
        ASSERT_EQ(de.status, 200) << de.body;
        auto de_text = family_text(de.body, dir, std::string(f.name) + "_de");
        for (const auto& s : f.en) EXPECT_NE(en_text.find(s), std::string::npos) << "en: " << s;
        for (const auto& s : f.de) EXPECT_NE(de_text.find(s), std::string::npos) << "de: " << s;
        // Only the first heading is tested for absence; the second one, such as "QW-482", belongs
        // to both languages.
        EXPECT_EQ(de_text.find(f.en[0]), std::string::npos) << "English heading in the German PDF";
        for (const auto* text : {&en_text, &de_text}) {
            EXPECT_NE(text->find("X/7:A"), std::string::npos);
            EXPECT_NE(text->find("Remark 4711"), std::string::npos);
        }

        EXPECT_EQ(c.get(one + "/pdf?locale=xx").status, 422);
        auto missing = c.get(std::string(f.prefix) + "/999999/pdf");
        EXPECT_EQ(missing.status, 404);
        EXPECT_NE(missing.json_body()["detail"].get<std::string>().find("not found"), std::string::npos);
        EXPECT_EQ(server.client().get(one + "/pdf").status, 401);
    }
    fs::remove_all(dir);
}

// A weld sequence without a joint configuration, and a parametric joint the engine cannot draw:
// both print (200), without the drawing that cannot be made.
TEST(FamilyPdf, DrawingsThatCannotBeMadeAreLeftOut) {
    test::TestServer server;
    auto c = server.admin();
    auto dir = test::make_temp_dir("tavrin-family-pdf-sketch");
    // Has to exist before the failing print below, whose log message is checked at the end.
    test::LogCapture log;

    auto seq_only = c.post("/api/aws-pqr", {{"pqr_nr", "SEQ-1"}, {"weld_sequence_config", {{"segments", segments()}}}});
    ASSERT_EQ(seq_only.status, 201) << seq_only.body;
    auto r = c.get("/api/aws-pqr/" + std::to_string(seq_only.json_body()["id"].get<long long>()) + "/pdf?locale=en");
    ASSERT_EQ(r.status, 200) << r.body;
    auto text = family_text(r.body, dir, "seq_only");
    // The placeholder text stands where the drawing would be, so the segments alone are not enough
    // to draw the sequence.
    EXPECT_NE(text.find("No welding sequence"), std::string::npos) << text;

    auto failing = c.post("/api/asme-wps", {{"wps_nr", "FAIL-1"},
                                            {"joint_design_config", {{"mode", "parametric"}, {"design_type", "Nonsense"}}},
                                            {"weld_sequence_config", {{"segments", segments()}}}});
    // The unknown design type is accepted when stored; it causes trouble only once the PDF asks
    // for the drawing.
    ASSERT_EQ(failing.status, 201) << failing.body;
    auto id = failing.json_body()["id"].get<long long>();
    r = c.get("/api/asme-wps/" + std::to_string(id) + "/pdf?locale=en");
    ASSERT_EQ(r.status, 200) << r.body;
    text = family_text(r.body, dir, "failing_joint");
    EXPECT_NE(text.find("No sketch"), std::string::npos) << text;
    EXPECT_NE(log.text().find("SVG generation failed"), std::string::npos) << log.text();  // logged, not answered
    fs::remove_all(dir);
}

