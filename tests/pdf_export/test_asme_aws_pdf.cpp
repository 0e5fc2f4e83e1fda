// ASME IX and AWS D1.1 procedure documents: contexts, sketches, and real renders checked with
// qpdf and pdftotext in English and German.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "backend/pdf_export/asme_aws_pdf.hpp"
#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/renderer.hpp"

namespace fs = std::filesystem;
using namespace tavrin::pdf;

namespace {

// Runs a shell command and returns what it wrote to stdout; stderr is not collected unless the
// command redirects it. When the shell cannot be started the result is empty and `*status` stays
// as the caller left it, so a caller that cares must preset it to a failing value.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // `fread` may hand back fewer bytes than the buffer holds, so the count is kept and just that
    // many are appended. Using the length rather than a terminator also keeps zero bytes in the
    // output.
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe is closed after the loop has read to the end of the output; closing earlier could
    // stop a command that is still writing. The value is the raw wait status, where 0 means that
    // the command ended normally with exit code 0.
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// qpdf --check passes; the text as pdftotext reads it, lines joined so that a label wrapped in
// its table cell still reads as one phrase.
std::string checked_text(const std::string& name, const std::string& pdf) {
    // The PDFs stay in the build tree after the run, so a failing one can be opened. A name that
    // is used twice overwrites the earlier file.
    fs::path dir = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output";
    fs::create_directories(dir);
    fs::path file = dir / name;
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file. Held in a named variable, it could still have bytes in its buffer when qpdf opens
    // the path below.
    std::ofstream(file, std::ios::binary) << pdf;
    // Starts at a failing value, because `run` does not touch it when the command cannot be
    // started; with 0 here such a run would count as a passed check.
    int rc = -1;
    // qpdf's messages go into the returned text, which is printed when the expectation fails. The
    // path stands in single quotes for the shell, so a name may contain spaces but no single
    // quote.
    std::string check = run("qpdf --check '" + file.string() + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    // The `-` sends the text to stdout, where `run` collects it. The exit status is not looked at
    // here: a failed extraction gives empty text, which shows up in the callers' searches for
    // expected phrases.
    return run("pdftotext '" + file.string() + "' - 2>/dev/null");
}

// An exact, case-sensitive byte search. An empty `s` is found in any text, so an expected phrase
// must not be empty.
bool has(const std::string& text, const std::string& s) { return text.find(s) != std::string::npos; }

// The joint renderer set by a test outlives that test, so the guard installs an empty one on
// leaving the scope. As a destructor it also runs when an `ASSERT_` returns early. It resets to
// empty; it does not bring back a renderer that was set before.
struct RendererGuard {
    ~RendererGuard() { set_joint_svg_renderer({}); }
};

// A custom joint drawing with a numeric viewBox of 100 by 40. It has one path of class C1 and one
// of class C3, so a test can tell whether the C3 part was dropped from the background of the weld
// sequence.
const char* kJointSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 40">)"
    R"(<path class="C1" d="M0 0 L45 0 L49 30 L45 40 L0 40 Z" fill="none" stroke="#000"/>)"
    R"(<path class="C3" d="M45 -3 L55 -3" stroke="#06c"/></svg>)";

// A weld sequence of one bead. The curve starts and ends at y 110 with its control point at y 100,
// so its middle lies at (100, 105); the label position (100, 108) is just below that.
Json segments() {
    return Json::array({Json{{"path", "M 90 110 Q 100 100 110 110"}, {"label", "1"},
                             {"labelPosX", 100}, {"labelPosY", 108}}});
}

// Builds one entry of `welding_processes`. An empty `gas` leaves `shielding_gas` an empty string
// while the flow stays filled in, and `backing_gas` is null, so the renders also meet both kinds
// of missing value.
Json process(const std::string& code, const std::string& type, const std::string& aws_class,
             const std::string& gas) {
    // The value types are mixed on purpose of coverage: numbers for `f_no` and `a_no`, strings for
    // sizes and ranges, a null and a boolean. The templates have to print them side by side.
    return {{"process", code},
            {"type", type},
            {"filler_metals", {{"sfa", "5.18"}, {"aws_class", aws_class}, {"f_no", 6}, {"a_no", 1},
                               {"size", "2.4"}}},
            {"positions", {{"groove", "6G"}, {"progression", "Uphill"}}},
            {"gas", {{"shielding_gas", gas}, {"shielding_flow", "12-15"}, {"backing_gas", nullptr}}},
            {"electrical", {{"current", "DC"}, {"polarity", "DCEN"}, {"amps", "90-130"}}},
            {"technique", {{"string_weave", "String"}, {"peening", false}}}};
}

// What every family has: the common head, joints, base metals, processes, heat, passes.
Json common_record() {
    // Each builder below starts from a fresh copy and adds its own number and tests. `backing` is
    // the one true value in the ASME WPS record, so it is what the expected "Yes" and "Ja" rest
    // on; `status` gives "Approved" and "Freigegeben". Changing a value here means changing
    // `shared_values` in `families` too.
    return {
        {"id", 11}, {"status", "approved"}, {"rev", "1"}, {"titel", "Pipe butt weld"},
        {"joints", {{"design", "Single-V groove"}, {"root_spacing", "2-3"}, {"backing", true}}},
        {"base_metals_data", {{"spec_1", "SA-106"}, {"type_grade_1", "Grade B"}, {"p_no_1", 1},
                              {"group_no_1", 1}, {"spec_2", "SA-516"}, {"thickness_groove", "5-24"}}},
        {"welding_processes", Json::array({process("GTAW", "Manual", "ER70S-2", "Argon 99.996"),
                                           process("SMAW", "Manual", "E7018", "")})},
        {"preheat", {{"preheat_temp", "10"}, {"interpass_temp_max", "250"}}},
        {"pwht", {{"temperature", "595-650"}, {"time", "1 h"}}},
        {"welding_parameters", Json::array({Json{{"pass", "1"}, {"process", "GTAW"},
                                                 {"filler_class", "ER70S-2"}, {"amps", "95-110"}},
                                            Json{{"pass", "2-4"}, {"process", "SMAW"},
                                                 {"filler_class", "E7018"}, {"amps", "120-140"}}})},
        {"remarks", "Grind root before second side."},
        {"datum_prepared", "01.02.2026"}, {"unterschrift_prepared", "J. Welder"},
        {"datum_approved", "03.02.2026"}, {"unterschrift_approved", "Q. Inspector"},
    };
}

// The slash in the number is there for the file name: `families` expects "AW-1/2" to become
// `ASME_WPS_AW-1_2.pdf`, while the printed text keeps the slash. The two supporting PQRs are
// expected as one joined text, "PQR-101, PQR-102".
Json asme_wps() {
    Json r = common_record();
    r["wps_nr"] = "AW-1/2";
    r["company_name"] = "Acme Fabrication Ltd";
    r["welding_procedure_name"] = "GTAW root, SMAW fill";
    r["supporting_pqr"] = Json::array({"PQR-101", "PQR-102"});
    return r;
}

// This family carries the company under `organization_name`, where the other three records use
// `company_name`.
Json asme_pqr() {
    Json r = common_record();
    r["pqr_nr"] = "PQR-101";
    r["organization_name"] = "Acme Fabrication Ltd";
    r["tensile_tests"] = Json::array({Json{{"specimen_no", "T-1"}, {"ultimate_stress", "512"},
                                           {"failure_type", "Ductile, base metal"}}});
    r["guided_bend_tests"] = Json::array({Json{{"type_figure", "Side bend QW-462.2"}, {"result", "Acceptable"}}});
    r["toughness_tests"] = Json::array({Json{{"specimen_no", "C-1"}, {"notch_location", "Weld metal"},
                                             {"impact_values", "86"}}});
    // One true and one false result, so the fillet-weld table is rendered with both boolean
    // values.
    r["fillet_weld_test"] = {{"satisfactory", true}, {"penetration", false}};
    r["other_tests"] = {{"welder_name", "John Doe"}, {"laboratory_test_no", "LAB-77"}};
    r["comments"] = "Coupon welded in 6G.";
    return r;
}

// Starts from the ASME WPS and replaces its number, so the supporting PQRs, company and procedure
// name are inherited. A change to `asme_wps` therefore changes this record as well.
Json aws_wps() {
    Json r = asme_wps();
    r["wps_nr"] = "D11-7";
    r["qualification_method"] = "Qualified by testing";
    r.erase("referred_standards");
    return r;
}

// The AWS record keeps its bend results in the general `tests` table instead of
// `guided_bend_tests`, and its toughness results in sections instead of one flat table.
Json aws_pqr() {
    Json r = common_record();
    r["pqr_nr"] = "DP-9";
    r["company_name"] = "Acme Fabrication Ltd";
    r["tensile_tests"] = Json::array({Json{{"specimen_no", "T-7"}, {"ultimate_stress", "498"}}});
    r["tests"] = Json::array({Json{{"type", "Side bend"}, {"specimen_no", "B-3"}, {"result", "Acceptable"}}});
    // A section nests its specimens under `rows` and has its own average. The energy 64 and the
    // average 61 differ, so finding both in the text shows that the row and the summary were
    // printed.
    r["toughness_sections"] = Json::array({Json{{"title", "HAZ"}, {"test_temp", "-20"},
                                                {"rows", Json::array({Json{{"specimen_no", "H-1"}, {"energy", "64"}}})},
                                                {"average", "61"}}});
    r["certification"] = {{"welder_name", "Jane Roe"}, {"signed_by", "R. Lead"}};
    return r;
}

using PrintFn = PdfDocument (*)(const Json&, const std::string&, const CompanyPdfSettings&);

// One row of the render test. `en` and `de` hold labels expected in that language alone, `values`
// holds record data expected in both. The order of `en` matters: its third entry must be a heading
// that the German PDF does not contain, such as "Filler metals", because the test looks for its
// absence by index.
struct FamilyCase {
    std::string name;
    PrintFn print;
    Json record;
    std::string file_name;
    std::vector<std::string> en, de, values;
};

std::vector<FamilyCase> families() {
    // These come from `common_record`, so they are expected in every family and, being data and
    // not labels, in both languages.
    const std::vector<std::string> shared_values = {"SA-106", "Grade B", "GTAW", "ER70S-2", "E7018",
                                                    "Argon 99.996", "120-140", "595-650", "Q. Inspector"};
    // `more` is taken by value so that the shared entries can be appended to it. The lambda refers
    // to a local of this function and must not outlive it.
    auto values = [&](std::vector<std::string> more) {
        more.insert(more.end(), shared_values.begin(), shared_values.end());
        return more;
    };
    // The records are built anew on each call, and the file names follow from their numbers:
    // family prefix, underscore, number, with the slash replaced.
    return {
        {"asme_wps", print_asme_wps_pdf, asme_wps(), "ASME_WPS_AW-1_2.pdf",
         {"Welding Procedure Specification (WPS)", "QW-482", "Filler metals", "Base metals", "Technique",
          "Postweld heat treatment", "Approved", "Yes"},
         {"Schweißanweisung (WPS)", "QW-482", "Schweißzusätze", "Grundwerkstoffe", "Arbeitstechnik",
          "Wärmebehandlung nach dem Schweißen", "Freigegeben", "Ja"},
         values({"AW-1/2", "Acme Fabrication Ltd", "PQR-101, PQR-102"})},
        {"asme_pqr", print_asme_pqr_pdf, asme_pqr(), "ASME_PQR_PQR-101.pdf",
         {"Procedure Qualification Record (PQR)", "QW-483", "Tensile test", "Guided-bend tests",
          "Toughness tests", "Fillet-weld test", "Other tests", "Section IX"},
         {"Verfahrensqualifizierungsbericht (PQR)", "QW-483", "Zugversuch", "Biegeversuche",
          "Kerbschlagbiegeversuche", "Kehlnahtprüfung", "Weitere Prüfungen", "Section IX"},
         values({"PQR-101", "T-1", "512", "Side bend QW-462.2", "C-1", "86", "LAB-77", "John Doe"})},
        {"aws_wps", print_aws_wps_pdf, aws_wps(), "AWS_WPS_D11-7.pdf",
         {"Welding Procedure Specification (WPS)", "D1.1", "Joint design used", "Shielding",
          "Welding procedure", "Authorized by"},
         {"Schweißanweisung (WPS)", "D1.1", "Verwendete Nahtform", "Schutz (Gas, Pulver)", "Schweißablauf",
          "Genehmigt von"},
         values({"D11-7", "Qualified by testing"})},
        {"aws_pqr", print_aws_pqr_pdf, aws_pqr(), "AWS_PQR_DP-9.pdf",
         {"Procedure Qualification Record (PQR)", "D1.1", "Tensile test", "Absorbed energy", "Average",
          "Signed by"},
         {"Verfahrensqualifizierungsbericht (PQR)", "D1.1", "Zugversuch", "Kerbschlagarbeit", "Mittelwert",
          "Unterzeichnet von"},
         values({"DP-9", "T-7", "498", "Side bend", "B-3", "HAZ", "H-1", "64", "61", "Jane Roe", "R. Lead"})},
    };
}

}  // namespace

TEST(ProcedurePdfContext, NullMembersBecomeEmptyAndStatusFallsBack) {
    ensure_process_metadata();
    // Covers three ways a member can be unusable: null (`fillet_weld_test`, `tensile_tests`), the
    // wrong type (`other_tests` is a string) and absent altogether (`guided_bend_tests`). Each has
    // to come out as an empty object or array of the right kind, so the template can walk it
    // without checks.
    Json pqr = {{"pqr_nr", "P"}, {"status", "archived"}, {"fillet_weld_test", nullptr},
                {"tensile_tests", nullptr}, {"other_tests", "text"}};
    Json c = procedure_pdf_context(ProcedureKind::AsmePqr, pqr, "en", std::nullopt, std::nullopt,
                                    std::nullopt, "mm", "\u00b0C");
    EXPECT_EQ(c["fillet_weld_test"], Json::object());
    EXPECT_EQ(c["tensile_tests"], Json::array());
    EXPECT_EQ(c["guided_bend_tests"], Json::array());
    EXPECT_EQ(c["other_tests"], Json::object());
    // "archived" has no colour or label of its own, so the colour falls back to grey and the label
    // to the raw status word.
    EXPECT_EQ(c["status_color"], "#999");
    EXPECT_EQ(c["status_label"], "archived");
    EXPECT_EQ(c["pqr"]["pqr_nr"], "P");
    // The missing values are not treated alike: an absent drawing becomes an empty string, an
    // absent logo stays null.
    EXPECT_EQ(c["joint_svg"], "");
    EXPECT_TRUE(c["company_logo"].is_null());

    Json aws = procedure_pdf_context(ProcedureKind::AwsPqr, {{"tests", nullptr}}, "de",
                                      "data:image/png;base64,AA", std::nullopt, std::nullopt, "inch", "\u00b0F");
    EXPECT_EQ(aws["tests"], Json::array());
    EXPECT_EQ(aws["toughness_sections"], Json::array());
    EXPECT_EQ(aws["certification"], Json::object());
    // This record has no status at all, which is a different case from an unknown one: it is
    // labelled as a draft, here in German.
    EXPECT_EQ(aws["status_label"], "Entwurf");
    EXPECT_EQ(aws["company_logo"], "data:image/png;base64,AA");
    EXPECT_EQ(aws["length_unit"], "inch");

    // A WPS family passes the record under `wps` and no test tables.
    Json wps = procedure_pdf_context(ProcedureKind::AwsWps, {{"status", "reviewed"}}, "en",
                                      std::nullopt, std::nullopt, std::nullopt, "mm", "\u00b0C");
    EXPECT_TRUE(wps.contains("wps"));
    EXPECT_FALSE(wps.contains("tests"));
    // A known status gets its own colour, in contrast to the grey of "archived" above.
    EXPECT_EQ(wps["status_color"], "#f59e0b");
}

TEST(ProcedurePdfSketches, OnlyWithAJointConfigurationAndFailuresLeaveDrawingsOut) {
    // Must stand before the first renderer is installed below, so that the throwing one does not
    // leak into later tests.
    RendererGuard guard;
    // A weld sequence without a joint configuration draws nothing.
    SketchPair none = procedure_sketches({{"id", 1}, {"weld_sequence_config", {{"segments", segments()}}}}, "ASME PQR");
    EXPECT_FALSE(none.joint_svg);
    EXPECT_FALSE(none.sequence_svg);

    // A parametric joint that the engine cannot draw: no joint, the sequence over an empty background.
    set_joint_svg_renderer([](auto&&...) -> std::string { throw std::invalid_argument("unknown design"); });
    Json failing = {{"id", 2},
                    {"joint_design_config", {{"mode", "parametric"}, {"design_type", "Nonsense"}}},
                    {"weld_sequence_config", {{"segments", segments()}}}};
    SketchPair p = procedure_sketches(failing, "ASME WPS");
    // The exception from the renderer does not leave `procedure_sketches`; it shows as an unset
    // drawing, and the sequence is still attempted.
    EXPECT_FALSE(p.joint_svg);
    // An assertion and not an expectation, since the next line dereferences the optional.
    ASSERT_TRUE(p.sequence_svg);
    EXPECT_TRUE(has(*p.sequence_svg, "width=\"80mm\""));

    // A custom drawing whose viewBox is not numeric: the joint as far as it was made, no sequence.
    Json broken = {{"id", 3},
                   {"joint_design_config", {{"mode", "custom_dxf"}, {"custom_data", "<svg viewBox=\"0 0 x 10\"></svg>"}}},
                   {"weld_sequence_config", {{"segments", segments()}}}};
    // The third viewBox entry, `x`, is the one that is no number. The joint has already been
    // produced when the sequence needs those dimensions, so one drawing survives and the other
    // does not.
    SketchPair b = procedure_sketches(broken, "AWS WPS");
    ASSERT_TRUE(b.joint_svg);
    EXPECT_FALSE(b.sequence_svg);

    // A good custom drawing: both drawings, sized for the page.
    Json good = {{"id", 4},
                 {"joint_design_config", {{"mode", "custom_dxf"}, {"custom_data", kJointSvg}, {"rotation", 90}}},
                 {"weld_sequence_config", {{"segments", segments()}}}};
    // The throwing renderer is still installed at this point, so this also shows that a custom
    // drawing does not depend on it.
    SketchPair g = procedure_sketches(good, "AWS PQR");
    ASSERT_TRUE(g.joint_svg && g.sequence_svg);
    EXPECT_TRUE(has(*g.joint_svg, "rotate(90"));
    // This colour occurs neither in `kJointSvg` nor in `segments`, so it can come from nowhere but
    // the drawing of the sequence itself.
    EXPECT_TRUE(has(*g.sequence_svg, "#C62828"));
    EXPECT_FALSE(has(*g.sequence_svg, "class=\"C3\""));  // the background has no dimensions
}

TEST(ProcedurePdfRender, EveryFamilyInEnglishAndGerman) {
    // Default settings: no company name or units are chosen here, and the millimetre and °C labels
    // checked below are what results.
    CompanyPdfSettings company;
    for (const auto& f : families()) {
        SCOPED_TRACE(f.name);
        PdfDocument en = f.print(f.record, "en", company);
        EXPECT_EQ(en.file_name, f.file_name);
        // The language is part of the file name, so the German render does not overwrite the
        // English one and both can be compared after a failure.
        std::string text_en = checked_text(f.name + "_en.pdf", en.bytes);
        for (const auto& s : f.en) EXPECT_TRUE(has(text_en, s)) << "en: " << s;
        for (const auto& s : f.values) EXPECT_TRUE(has(text_en, s)) << "value: " << s;
        EXPECT_TRUE(has(text_en, "(mm)"));
        EXPECT_TRUE(has(text_en, "(\u00b0C)"));

        PdfDocument de = f.print(f.record, "de", company);
        std::string text_de = checked_text(f.name + "_de.pdf", de.bytes);
        for (const auto& s : f.de) EXPECT_TRUE(has(text_de, s)) << "de: " << s;
        for (const auto& s : f.values) EXPECT_TRUE(has(text_de, s)) << "value: " << s;
        // Finding the German labels alone would not notice a heading printed in both languages or
        // left untranslated beside them; the absence of the third English label does.
        EXPECT_FALSE(has(text_de, f.en[2])) << "English heading in the German PDF";
    }
}

TEST(ProcedurePdfRender, UnitsDefaultsDrawingsAndFailures) {
    RendererGuard guard;
    ensure_pdf_module();
    // Imperial record under a metric company: inch and °F in the labels.
    Json pqr = asme_pqr();
    pqr["unit_system"] = "imperial";
    std::string text = checked_text("asme_pqr_imperial.pdf", print_asme_pqr_pdf(pqr, "en", {}).bytes);
    EXPECT_TRUE(has(text, "(inch)"));
    EXPECT_TRUE(has(text, "(\u00b0F)"));
    EXPECT_TRUE(has(text, "(psi)"));
    // The absence matters as much as the hits above: a single label that ignored the record's unit
    // system would still print "(mm)".
    EXPECT_FALSE(has(text, "(mm)"));

    // The generator's default locale is German.
    std::string de = checked_text("asme_wps_default.pdf", generate_asme_wps_pdf(asme_wps()));
    EXPECT_TRUE(has(de, "Schweißanweisung (WPS)"));
    EXPECT_TRUE(has(de, "(mm)"));

    // A PQR with a weld sequence but no joint configuration prints without drawings.
    Json seq_only = aws_pqr();
    seq_only["weld_sequence_config"] = {{"segments", segments()}};
    PdfDocument a = print_aws_pqr_pdf(seq_only, "en", {});
    std::string seq_text = checked_text("aws_pqr_seq_only.pdf", a.bytes);
    // The placeholder text stands where the drawing would be. The same phrase is searched for
    // below to prove the opposite case.
    EXPECT_TRUE(has(seq_text, "No welding sequence"));

    // A parametric joint that makes the engine fail prints without it; the sequence is drawn.
    set_joint_svg_renderer([](auto&&...) -> std::string { throw std::runtime_error("engine failed"); });
    Json failing = asme_wps();
    failing["joint_design_config"] = {{"mode", "parametric"}, {"design_type", "ButtWeld"}};
    failing["weld_sequence_config"] = {{"segments", segments()}};
    std::string f = checked_text("asme_wps_failing_joint.pdf", print_asme_wps_pdf(failing, "en", {}).bytes);
    // The two placeholders tell the drawings apart: "No sketch" is present because the joint
    // failed, while the missing "No welding sequence" means that the sequence was drawn.
    EXPECT_TRUE(has(f, "No sketch"));
    EXPECT_FALSE(has(f, "No welding sequence"));

    // Empty number: the id names the file; markup typed by a user stays text.
    Json tagged = {{"id", 42}, {"wps_nr", ""}, {"titel", "<b>bold</b>"},
                   {"welding_processes", Json::array({Json{{"process", "<i>GMAW</i>"}}})}};
    PdfDocument t = print_aws_wps_pdf(tagged, "en", {});
    // With an empty `wps_nr` the id 42 takes its place, giving `AWS_WPS_42.pdf`.
    EXPECT_EQ(t.file_name, "AWS_WPS_42.pdf");
    std::string tt = checked_text("aws_wps_tagged.pdf", t.bytes);
    // pdftotext returns the visible text. Had the title been taken as markup, the tags would be
    // gone and just "bold" would remain, so finding the literal tags proves that the input was
    // escaped.
    EXPECT_TRUE(has(tt, "<b>bold</b>"));
    EXPECT_TRUE(has(tt, "<i>GMAW</i>"));
}

TEST(ProcedurePdfRender, AuthorAndSubject) {
    fs::path dir = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output";
    fs::create_directories(dir);
    // Writes the PDF and returns pdfinfo's listing of its metadata. It does not go through
    // `checked_text`, which is why the test creates the output directory itself.
    auto info = [&](const std::string& name, const std::string& pdf) {
        std::ofstream(dir / name, std::ios::binary) << pdf;
        return run("pdfinfo '" + (dir / name).string() + "'");
    };
    CompanyPdfSettings company;
    company.company_name = "Müller Stahlbau GmbH";
    std::string a = info("info_company.pdf", print_asme_pqr_pdf(asme_pqr(), "de", company).bytes);
    // The record names another organization, so this shows that the company from the settings
    // wins. pdfinfo pads its labels to a fixed column, so the spaces in these strings are part of
    // the match: "Author:" takes ten, "Subject:" nine.
    EXPECT_TRUE(has(a, "Author:          Müller Stahlbau GmbH")) << a;
    EXPECT_TRUE(has(a, "Subject:         ASME PQR PQR-101")) << a;
    EXPECT_TRUE(has(a, "Tagged:          yes")) << a;
    // Without a company name the record's own company is the author.
    std::string b = info("info_record.pdf", print_aws_wps_pdf(aws_wps(), "en", {}).bytes);
    EXPECT_TRUE(has(b, "Author:          Acme Fabrication Ltd")) << b;
    EXPECT_TRUE(has(b, "Subject:         AWS WPS D11-7")) << b;
    // The general WPS printer is included to show that `document_type` decides the prefix of the
    // subject: "pwps" gives "pWPS W-9".
    std::string c = info("info_wps.pdf", print_wps_pdf({{"id", 1}, {"wps_nr", "W-9"}, {"document_type", "pwps"}}, "en", company).bytes);
    EXPECT_TRUE(has(c, "Subject:         pWPS W-9")) << c;
    EXPECT_TRUE(has(c, "Tagged:          yes")) << c;
}

TEST(ProcedurePdfRender, ModuleErrorDetailIsEnglish) {
    // The error is built directly and never thrown; the check is that the fixed English prefix is
    // put before the error's own message.
    PdfModuleError e("renderer unavailable");
    EXPECT_EQ(procedure_module_error_detail(e), "PDF module could not be loaded: renderer unavailable");
}

TEST(ProcedurePdfRender, LongPassTablesContinueUnderTheirHeading) {
    // Sixty passes run onto a further page, which repeats the pass-table heading with "(cont.)";
    // the first page of the table carries no such text. A PQR's dense page 2 holds sixty: there a
    // hundred passes and eighty tensile specimens.
    Json specimens = Json::array();
    for (int i = 1; i <= 80; ++i) specimens.push_back({{"specimen_no", "T-" + std::to_string(i)}, {"ultimate_stress", "512"}});
    Json pqr = asme_pqr();
    pqr["tensile_tests"] = specimens;
    int n = 0;
    // The binding copies each tuple, so `record` can be changed in the loop. The two PQR entries
    // use the same data and differ in the heading they look for. The printers share one signature,
    // which is what lets them stand in one vector and be compared below.
    for (auto [print, record, heading] : std::vector<std::tuple<decltype(&print_asme_wps_pdf), Json, std::string>>{
             {print_asme_wps_pdf, asme_wps(), "Weld passes (cont.)"}, {print_aws_wps_pdf, aws_wps(), "Welding procedure (cont.)"},
             {print_asme_pqr_pdf, pqr, "Weld passes (cont.)"}, {print_asme_pqr_pdf, pqr, "Tensile test (cont.)"}}) {
        Json passes = Json::array();
        for (int i = 1; i <= (print == print_asme_pqr_pdf ? 100 : 60); ++i)
            passes.push_back({{"pass", std::to_string(i)}, {"process", "GMAW"}, {"amps", "180-220"}, {"volts", "24-26"}});
        record["welding_parameters"] = passes;
        const std::string pdf = print(record, "en", {}).bytes;
        // The counter keeps the names apart; without it the two PQR cases would write to the same
        // file.
        const std::string name = "procedure_long_tables_" + std::to_string(++n) + ".pdf";
        // Called for writing the file and running the qpdf check; the full text is not needed,
        // because the search below goes page by page.
        checked_text(name, pdf);
        const fs::path file = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output" / name;
        int continued = 0;
        // pdftotext counts pages from 1, and giving the same number as first and last page
        // extracts that page alone.
        for (int p = 1; p <= pdf_page_count(pdf); ++p) {
            const std::string page = run("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + file.string() + "' -");
            if (has(page, heading)) ++continued;
        }
        EXPECT_GE(continued, 1) << heading;
        // At least one page must lack the continuation text, namely the one where the table
        // begins. In a PDF of three pages, one or two hits pass and three fail.
        EXPECT_LT(continued, pdf_page_count(pdf)) << heading;
    }
}

// A record as a coordinator fills it in: every joint and base-metal field, two processes with their
// filler metals, gases, electrical values and technique, six passes, both drawings.
Json typical_asme_record(Json r) {
    Json procs = Json::array();
    // The entries are C strings, so the comparisons with "GTAW" below wrap one side in
    // `std::string`; a plain `==` would compare addresses, not characters.
    for (auto [code, cls, gas] : {std::tuple{"GTAW", "ER70S-2", "Argon 99.996"}, std::tuple{"SMAW", "E7018-1", ""}}) {
        Json p = process(code, "Manual", cls, gas);
        // `update` adds keys and overwrites equal ones, so the class, size and numbers set by
        // `process` remain. Assigning a new object here would lose them.
        p["filler_metals"].update({{"product_form", code == std::string("GTAW") ? "Solid rod" : "Covered electrode"},
                                   {"deposited_thickness_groove", "0-6"}, {"deposited_thickness_fillet", "All"}});
        p["positions"]["fillet"] = "All";
        // Replaces the null `backing_gas` from `process` with "Argon" for GTAW and an empty string
        // for SMAW.
        p["gas"].update({{"shielding_mixture", "100"}, {"backing_gas", code == std::string("GTAW") ? "Argon" : ""}});
        p["electrical"].update({{"volts", "10-14"}, {"heat_input", "1.8"}, {"tungsten", "EWTh-2, 2.4"}});
        p["technique"].update({{"cleaning", "Brushing and grinding"}, {"passes", "Multiple"}, {"electrodes", "Single"}});
        procs.push_back(p);
    }
    r["welding_processes"] = procs;
    // Assigned as a whole, unlike the base metals below, so nothing of the common joint remains;
    // `backing`, for one, turns from true to false.
    r["joints"] = {{"design", "Single-V groove"}, {"type", "Butt"}, {"single_double", "Single"},
                   {"root_spacing", "2-3"}, {"root_face", "1-2"}, {"groove_angle", "60"}, {"backing", false},
                   {"back_gouging", false}, {"other", "Tack welds ground"}};
    r["base_metals_data"].update({{"type_grade_2", "Grade 70"}, {"p_no_2", 1}, {"group_no_2", 2},
                                  {"thickness_fillet", "All"}, {"diameter", "≥ 73"}, {"max_pass_thickness", "≤ 13"}});
    Json passes = Json::array();
    // Passes 1 and 2 are GTAW with the 2.4 filler on DCEN, passes 3 to 6 SMAW with the 3.2
    // electrode on DCEP.
    for (int i = 1; i <= 6; ++i)
        passes.push_back({{"pass", std::to_string(i)}, {"process", i <= 2 ? "GTAW" : "SMAW"},
                          {"filler_class", i <= 2 ? "ER70S-2" : "E7018-1"}, {"diameter", i <= 2 ? "2.4" : "3.2"},
                          {"current_polarity", i <= 2 ? "DCEN" : "DCEP"}, {"amps", "95-130"}, {"volts", "10-24"},
                          {"travel_speed", "60-120"}, {"heat_input", "1.8"}});
    r["welding_parameters"] = passes;
    r["joint_design_config"] = {{"mode", "custom_dxf"}, {"custom_data", kJointSvg}};
    r["weld_sequence_config"] = {{"segments", segments()}};
    return r;
}

TEST(ProcedurePdfRender, AsmeFormsPrintOnTwoPagesAsTheOfficialFormsInEveryLocale) {
    // QW-482 and QW-483 are two pages each. The PQR holds every welding variable (QW-402 to QW-410)
    // on page 1 and the passes and tests (QW-150 to QW-180) on page 2; the WPS flows over two.
    RendererGuard guard;
    const fs::path dir = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output";
    // Both records are built once and reused unchanged for every locale, so a differing page count
    // can come from the length of the translated labels alone.
    const Json wps = typical_asme_record(asme_wps()), pqr = typical_asme_record(asme_pqr());
    const std::vector<std::string> variables = {"QW-402", "QW-403", "QW-404", "QW-405", "QW-406",
                                                "QW-407", "QW-408", "QW-409", "QW-410"};
    const std::vector<std::string> tests = {"QW-150", "QW-160", "QW-170", "QW-180"};
    for (const std::string locale : {"bs", "cs", "de", "en", "es", "fr", "hr", "hu", "it", "pt", "ro", "ru", "sk", "sv", "tr"}) {
        SCOPED_TRACE(locale);
        const std::string w = print_asme_wps_pdf(wps, locale, {}).bytes;
        const std::string w_text = checked_text("asme_wps_typical_" + locale + ".pdf", w);
        EXPECT_EQ(pdf_page_count(w), 2);
        // For the WPS the codes may stand on either page. The QW codes and the typed-in values are
        // not translated, which lets the same expectations serve all locales.
        for (const auto& qw : variables) EXPECT_TRUE(has(w_text, qw)) << qw;
        EXPECT_TRUE(has(w_text, "Tack welds ground"));
        EXPECT_TRUE(has(w_text, "EWTh-2, 2.4"));

        const std::string p = print_asme_pqr_pdf(pqr, locale, {}).bytes;
        const std::string name = "asme_pqr_typical_" + locale + ".pdf";
        checked_text(name, p);
        // The checks below read pages 1 and 2 separately and make no sense with another page
        // count. A failure here ends the whole test, so the remaining locales are not tried.
        ASSERT_EQ(pdf_page_count(p), 2);
        auto page = [&](int n) {
            return run("pdftotext -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" + (dir / name).string() + "' -");
        };
        const std::string one = page(1), two = page(2);
        for (const auto& qw : variables) EXPECT_TRUE(has(one, qw)) << "page 1: " << qw;
        for (const auto& qw : tests) {
            EXPECT_TRUE(has(two, qw)) << "page 2: " << qw;
            // Together with the line above this pins the split: a test section that slips forward
            // onto page 1 fails even though page 2 may still show its code.
            EXPECT_FALSE(has(one, qw)) << "page 1: " << qw;
        }
        EXPECT_TRUE(has(two, "E7018-1")) << "passes on page 2";
    }
}

TEST(ProcedurePdfRender, AsmeProcessTablesBreakBetweenRowsUnderTheirHeading) {
    // Four processes: one variable a row, four value columns. The process tables then run over the
    // page; a table that breaks repeats its heading with "(cont.)" on the next page only. Where the
    // page ends depends on what stands above, so the address grows line by line until one breaks.
    RendererGuard guard;
    Json wps = typical_asme_record(asme_wps());
    for (auto [code, cls] : {std::pair{"GMAW", "ER70S-6"}, std::pair{"FCAW", "E71T-1C"}})
        wps["welding_processes"].push_back(process(code, "Semi-automatic", cls, "M21"));
    const std::vector<std::string> headings = {"Filler metals", "Positions", "Gas", "Electrical characteristics", "Technique"};
    const fs::path file = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output" / "asme_wps_four_processes.pdf";
    int continued = 0;
    std::string address = "Works 1";
    // The first round prints "Works 1"; the step then appends "\nHall 2", "\nHall 3" and so on,
    // pushing the tables down by one line a round. The loop ends with the first round that shows a
    // continued heading, or after thirty.
    for (int lines = 1; lines <= 30 && continued == 0; ++lines, address += "\nHall " + std::to_string(lines)) {
        SCOPED_TRACE(lines);
        wps["address"] = address;
        const std::string pdf = print_asme_wps_pdf(wps, "en", {}).bytes;
        const std::string text = checked_text(file.filename().string(), pdf);
        // The processes are numbered in the order of the array, so FCAW, pushed last after GTAW,
        // SMAW and GMAW, appears as number 4.
        EXPECT_TRUE(has(text, "4: FCAW"));
        EXPECT_TRUE(has(text, "E71T-1C"));
        for (int p = 1; p <= pdf_page_count(pdf); ++p) {
            const std::string page = run("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + file.string() + "' -");
            for (const auto& h : headings) {
                if (!has(page, h + " (cont.)")) continue;
                // A table cannot continue on the first page, so a hit there would mean that the
                // heading was marked although nothing came before it.
                EXPECT_GT(p, 1) << h;
                ++continued;
            }
        }
    }
    // Fails when no address length made a table break; without this check the loop could run out
    // having tested nothing.
    EXPECT_GE(continued, 1);

    // A PQR of four processes fills more than page 1 with its variables; its passes and tests follow
    // them on page 2 rather than leaving that page to the tail of the variables.
    Json pqr = typical_asme_record(asme_pqr());
    // Takes over the array with all four processes, which was extended before the loop above.
    pqr["welding_processes"] = wps["welding_processes"];
    const std::string p4 = print_asme_pqr_pdf(pqr, "en", {}).bytes;
    checked_text("asme_pqr_four_processes.pdf", p4);
    const std::string page2 = run("pdftotext -f 2 -l 2 '" + (file.parent_path() / "asme_pqr_four_processes.pdf").string() + "' -");
    // Both on the same page: the last variable shows that the variables did run over, and the
    // passes show that they follow directly.
    EXPECT_TRUE(has(page2, "QW-410"));
    EXPECT_TRUE(has(page2, "Weld passes"));

    // No process at all: each process table keeps one column of dashes under "Process".
    for (auto print : {print_asme_wps_pdf, print_asme_pqr_pdf}) {
        // The record carries both numbers so that one literal serves both printers. The file name
        // is reused, which is fine because the text is read before the second round writes.
        const std::string bare = checked_text("asme_no_process.pdf", print({{"id", 5}, {"wps_nr", "B-1"}, {"pqr_nr", "B-2"}}, "en", {}).bytes);
        EXPECT_TRUE(has(bare, "QW-410"));
        EXPECT_TRUE(has(bare, "Process"));
    }
}
