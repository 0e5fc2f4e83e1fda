// The PDF endpoints of the ASME and AWS families against the real server and browser: file
// names, languages, values, the failures, and the drawings left out where they cannot be made.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Creates records over HTTP, fetches their PDFs and checks both the answers and the printed text.
// The first test walks the table from families(): it posts a record, takes the id from the answer
// and requests the PDF in each language. checked_text saves the body to a file and, through run(),
// has qpdf check it and pdftotext extract its words. The second test takes the same path for
// records whose drawing cannot be made and also reads the captured log. The qpdf and pdftotext
// programs must be installed for either test to pass.
std::string run(const std::string& cmd) {
    std::array<char, 4096> buf{};
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // If no process can be started the output stays empty, so the search for qpdf's success
    // sentence fails and the test reports it.
    if (!p) return out;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    // Waits for the command to end. Its exit status is dropped, so callers judge by the output
    // alone.
    pclose(p);
    return out;
}

// qpdf --check and the text of the PDF (words joined by single blanks).
std::string checked_text(const std::string& pdf, const fs::path& dir, const std::string& name) {
    auto file = dir / (name + ".pdf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before qpdf opens it.
    std::ofstream(file, std::ios::binary) << pdf;
    // Error output is folded into the result so that qpdf's complaints appear in the failure
    // message.
    auto check = run("qpdf --check '" + file.string() + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << name << ": " << check;
    auto text = run("pdftotext '" + file.string() + "' - 2>/dev/null");
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        // Skips leading white space and all but the first of a run, so "a \n\n b" becomes "a b"
        // and a heading broken across lines is still found. One blank can remain at the end.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    return out;
}

// One row of the test table: the address to post to, the JSON key that carries the record's
// number, the start of the PDF's file name and the headings to look for.
struct Family {
    const char* name;
    const char* prefix;
    const char* number;
    const char* file_prefix;
    // The first English heading must not occur in the German form, because the test requires its
    // absence there. "QW-482" is in both lists and so could not stand first.
    std::vector<std::string> en, de;  // headings of the form in each language
};

const std::vector<Family>& families() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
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
    // json::array keeps the outer list an array. The inner list consists of pairs that start with
    // a string, which the library turns into an object, giving one segment with a triangular path.
    return json::array({{{"uid", "1"}, {"path", "M 90 95 L 110 95 L 100 112 Z"}, {"label", "1"}, {"labelPosX", 100},
                         {"labelPosY", 100}}});
}

TEST(FamilyPdf, EveryFamilyPrintsInEnglishAndGermanWithItsValues) {
    test::TestServer server;
    auto c = server.admin();
    auto dir = test::make_temp_dir("tavrin-family-pdf");
    for (const auto& f : families()) {
        SCOPED_TRACE(f.name);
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
        // The language suffix keeps the two PDFs of a family apart in the shared folder.
        auto en_text = checked_text(en.body, dir, std::string(f.name) + "_en");
        auto de = c.get(one + "/pdf");  // German by default
        ASSERT_EQ(de.status, 200) << de.body;
        auto de_text = checked_text(de.body, dir, std::string(f.name) + "_de");
        for (const auto& s : f.en) EXPECT_NE(en_text.find(s), std::string::npos) << "en: " << s;
        for (const auto& s : f.de) EXPECT_NE(de_text.find(s), std::string::npos) << "de: " << s;
        EXPECT_EQ(de_text.find(f.en[0]), std::string::npos) << "English heading in the German PDF";
        for (const auto* text : {&en_text, &de_text}) {
            // The page shows the number as it was entered; only the file name has its characters
            // replaced.
            EXPECT_NE(text->find("X/7:A"), std::string::npos);
            EXPECT_NE(text->find("Remark 4711"), std::string::npos);
        }

        // An unknown language is refused and does not fall back to the German default.
        EXPECT_EQ(c.get(one + "/pdf?locale=xx").status, 422);
        auto missing = c.get(std::string(f.prefix) + "/999999/pdf");
        EXPECT_EQ(missing.status, 404);
        EXPECT_NE(missing.json_body()["detail"].get<std::string>().find("not found"), std::string::npos);
        // The record exists, so the 401 comes from asking through client() instead of the admin
        // session.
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
    // Set up before the requests, since the log text is read after the last of them.
    test::LogCapture log;

    auto seq_only = c.post("/api/aws-pqr", {{"pqr_nr", "SEQ-1"}, {"weld_sequence_config", {{"segments", segments()}}}});
    ASSERT_EQ(seq_only.status, 201) << seq_only.body;
    auto r = c.get("/api/aws-pqr/" + std::to_string(seq_only.json_body()["id"].get<long long>()) + "/pdf?locale=en");
    ASSERT_EQ(r.status, 200) << r.body;
    auto text = checked_text(r.body, dir, "seq_only");
    // A segment was sent, yet the page states that there is no sequence, because the record has no
    // joint to draw it on.
    EXPECT_NE(text.find("No welding sequence"), std::string::npos) << text;

    // The unknown design type is accepted when the record is stored (201), so it first matters
    // when the PDF is made.
    auto failing = c.post("/api/asme-wps", {{"wps_nr", "FAIL-1"},
                                            {"joint_design_config", {{"mode", "parametric"}, {"design_type", "Nonsense"}}},
                                            {"weld_sequence_config", {{"segments", segments()}}}});
    ASSERT_EQ(failing.status, 201) << failing.body;
    auto id = failing.json_body()["id"].get<long long>();
    r = c.get("/api/asme-wps/" + std::to_string(id) + "/pdf?locale=en");
    ASSERT_EQ(r.status, 200) << r.body;
    text = checked_text(r.body, dir, "failing_joint");
    EXPECT_NE(text.find("No sketch"), std::string::npos) << text;
    EXPECT_NE(log.text().find("SVG generation failed"), std::string::npos) << log.text();  // logged, not answered
    fs::remove_all(dir);
}

}  // namespace
