// POST /api/wps/import-pldx against the real server: the stored record, numbering, refusals and
// hostile archives.
#include <array>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "backend/core/text.hpp"
#include "backend/settings/numbering_settings.hpp"
#include "tests/documents/doc_support.hpp"
#include "tests/pldx/pldx_fixture.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
using namespace tavrin::test::pldx;
namespace fs = std::filesystem;
using tavrin::test::Client;
using tavrin::test::HttpResult;
using tavrin::test::LogCapture;

namespace {

// The same text serves twice: full_document() decodes it into media/logo.png, and the first test
// expects it back behind a data URL prefix, so the logo bytes must survive the import unchanged.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Collects what the command writes to standard output; a caller that wants error output redirects
// it in the command. The exit status is dropped and a failed popen gives an empty string, so
// callers judge by searching the text.
std::string run(const std::string& cmd) {
    std::array<char, 4096> buf{};
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// A complete document: header, weld data, three layers of different processes (TIG root, MAG
// fill, MMA cover), joint drawing with a weld sequence, signatures, heat treatment and thermal
// efficiencies, and a logo.
std::string full_document() {
    // Process ID 11 is expected back as 141. Two values in one parameter form a range, so 90 and
    // 110 become "90 - 110", while parameters 100 and 101 are joined as "2 / 10". Parameter 94 is
    // left out, so drahtvorschub is expected as an empty string.
    auto tig = Layer({P(84).i(1), P(81).s("RootPass"), P(82).s("StringerPass"), P(83).s("PC")}, "11",
                     {Group("FillerMetal", {P(86).s("W 42 5 W3Si1"), P(87).s("2,4"), P(88).s("Böhler"), P(89).s("EMK 6")}),
                      Group("ElectricalParameters", {P(90).s("DCNegative"), P(91).d(90).d(110), P(92).d(11).d(12),
                                                     P(93).d(6).d(8)}),
                      Group("ShieldingGas", {P(98).s("I1"), P(99).d(8).d(10), P(100).d(2), P(101).d(10)}),
                      Group("PurgingGas", {P(102).s("I1"), P(99).d(4)}),
                      Group("TungstenElectrode", {P(110).d(2.4), P(111).s("WC 20"), P(112).d(10)})},
                     {P(136).d(0.8).d(1.1)});
    // The integers 2 and 4 become the bead range "2 - 4", and the number 9.5 is expected with a
    // decimal comma as "9,5".
    auto mag = Layer({P(84).i(2).i(4), P(81).s("FillPass"), P(82).s("WeavingPass"), P(83).s("PC")}, "8",
                     {Group("FillerMetal", {P(86).s("G 42 4 M21 3Si1"), P(87).s("1,2")}),
                      Group("ElectricalParameters", {P(90).s("DCPositive"), P(91).d(220).d(260), P(92).d(26),
                                                     P(94).d(9.5)}),
                      Group("ShieldingGas", {P(98).s("M21"), P(99).d(15)}),
                      Group("GMAWParameters", {P(122).d(15).d(18), P(127).s("SprayTransfer")})});
    // The process ID "0" is a non-empty string, so Layer() still writes a WeldingProcess. The
    // value of parameter 88 is marked hidden and must come back empty, unlike the visible one in
    // the first layer. With no ShieldingGas group here, schutzgase gets entries for two of the
    // three layers.
    auto mma = Layer({P(84).i(5), P(81).s("CoverPass"), P(83).s("PC")}, "0",
                     {Group("FillerMetal", {P(86).s("E 42 6 B 32 H5"), P(87).s("3,2"), P(88).s("ESAB").hidden()}),
                      Group("ManualElectricalParameters", {P(90).s("DCPositive"), P(91).d(110).d(130)}),
                      Group("Drying", {P(117).d(2), P(118).d(350)})});
    // TopAngle is in radians: 0.5235988 is about 30 degrees, the value expected under
    // c1_top_angle_deg. The segments' paths and label positions are expected back enlarged about
    // the point (100, 100).
    auto drawing = E("JointDrawing",
                     {T("PreviewRotationAngle", "0"), T("PreviewScaleFactor", "1"),
                      E("ButtWeldDesign", {T("JointDesignType", "ButtWeld"), T("Gap", "2"),
                                           E("YComponent_1", {T("Thickness", "12"), T("Face", "1.5"), T("TopAngle", "0.5235988")}),
                                           E("YComponent_2", {T("Thickness", "12"), T("Face", "1.5"), T("TopAngle", "0.5235988")})}),
                      E("WBSegments", {E("WeldBuildupSegment", {T("Uid", "r1"), T("Path", "M 93 104 L 107 104 L 100 111 Z"),
                                                                T("Label", "1"), T("LabelPosX", "100"), T("LabelPosY", "106")}),
                                       E("WeldBuildupSegment", {T("Uid", "f1"), T("Path", "M 90 96 L 110 96 L 107 104 L 93 104 Z"),
                                                                T("Label", "2"), T("LabelPosX", "100"), T("LabelPosY", "100")})})});
    // Several values change form on import: ShowEmptyFields false turns into leereFelderAusblenden
    // true, dates lose their time part and the RTF remark is reduced to plain text. The label of
    // parameter 54 is expected in label_schweissaufsicht, while the "City" label of parameter 48
    // belongs to no expected field. In the efficiencies, process 141 goes by parameter 31, not by
    // the 11 used in its layer.
    std::vector<X> sections = {
        Section("HeadData", {P(44).s("Schweißanweisung (WPS)"), P(45).s("Rundnaht Behälter"), P(46).s("WPS-PLDX-1"), P(47).i(2)}),
        E("DocumentSettings", {E("Display", {T("ShowEmptyFields", "false")})}),
        Section("WeldData", {P(48).s("Hamburg").label("City"), P(49).s("WPQR-0815"), P(53).s("Behälterbau Nord GmbH"),
                             P(54).s("IWE M. Richter").label("Schweißaufsicht (IWE)"), P(51).s("141/135/111"), P(52).s("BW"),
                             P(59).s("Machining"), P(60).s("Grinding"), P(61).d(12.0), P(63).d(508.0), P(64).s("≥ 20 °C"),
                             P(65).s("≤ 250 °C"), P(66).s("P265GH"), P(67).s("P265GH")}),
        JointData({E("Remark", {T("RichXAMLText", R"({\rtf1\ansi{\fonttbl{\f0 Segoe UI;}}\f0\fs18 Wurzel gegenschleifen})")}),
                   E("Layers", {tig, mag, mma}), drawing}),
        Section("FootData", {P(68).s("A. Koch"), P(69).dt("2024-05-02T00:00:00"), P(72).s("Dr. B. Lenz"),
                             P(73).dt("2024-05-06T00:00:00")}),
        Section("HeatTreatmentData", {P(74).s("Spannungsarmglühen"), P(77).d(580), P(78).s("2 h")}),
        E("ThermalEfficiencySettings", {E("ThermalEfficiencies", {P(31).d(0.6), P(28).d(0.8), P(20).d(0.8)})}),
    };
    return archive({{"content/document.xml", document_xml(sections)}, {"media/logo.png", *tavrin::core::base64_decode(kPngBase64)}});
}

// Sends uploads to the import route and unpacks the answer. Tests of refusals call import() and
// look at the status themselves. Tests that need the stored record call imported(), which throws
// on anything but 201, so a failed import ends the test with the server's message instead of a
// confusing lookup in an error body.
class PldxImport : public ServerSuite {
protected:
    // The query is appended as given, so it must bring its own question mark. A null client means
    // the admin session.
    static HttpResult import(const std::string& bytes, const std::string& name = "doc.pldx", const std::string& query = "",
                             Client* c = nullptr) {
        return (c ? *c : admin()).multipart("/api/wps/import-pldx" + query, {{"file", bytes, name}});
    }
    static json imported(const std::string& bytes, const std::string& name = "doc.pldx", const std::string& query = "") {
        auto r = import(bytes, name, query);
        if (r.status != 201) throw std::runtime_error("import failed: " + r.body);
        return r.json_body();
    }
};

TEST_F(PldxImport, FullDocumentIsStoredAsMappedAndRenders) {
    auto doc = imported(full_document(), "Behälter.pldx");
    // Lists are compared whole, so a key left out here must also be missing from the result: the
    // third layer has no pendelart because its input has no parameter 82.
    json expected = json::parse(R"J({
      "titel": "Schweißanweisung (WPS)", "bezeichnung": "Rundnaht Behälter", "wps_nr": "WPS-PLDX-1", "rev": "2",
      "anzeige": {"leereFelderAusblenden": true},
      "ort": "Hamburg", "wpar_nummer": "WPQR-0815", "auftragnehmer": "Behälterbau Nord GmbH",
      "label_schweissaufsicht": "Schweißaufsicht (IWE)", "schweissaufsicht": "IWE M. Richter",
      "schweissprozess": "141/135/111", "nahtart": "BW", "vorbereitung": "Maschinell", "bearbeitung_wurzellage": "Schleifen",
      "werkstoffdicke": "12", "aussendurchmesser": "508", "vorwaerm_temperatur": "≥ 20 °C",
      "zwischenlagen_temperatur": "≤ 250 °C", "grundwerkstoff_1": "P265GH", "grundwerkstoff_2": "P265GH",
      "bemerkung": "Wurzel gegenschleifen",
      "lagen": [
        {"raupe": "1", "lagenart": "Wurzellage", "positionen": ["PC"], "pendelart": "Strichraupe", "prozess": "141",
         "streckenenergie": "0,8 - 1,1", "zusatzDurchmesser": "2,4", "zusatzBezeichnung": "W 42 5 W3Si1",
         "zusatzMarkenname": "EMK 6", "zusatzHersteller": "Böhler", "stromart": "-DC", "strom": "90 - 110",
         "spannung": "11 - 12", "schweissgeschwindigkeit": "6 - 8", "drahtvorschub": "",
         "schutzgasBezeichnung": "I1", "schutzgasDurchfluss": "8 - 10", "stroemzeit": "2 / 10",
         "formierBezeichnung": "I1", "formierDurchfluss": "4",
         "wolframDurchmesser": "2,4", "wolframTyp": "WC 20", "gasduese": "10"},
        {"raupe": "2 - 4", "lagenart": "Fülllage", "positionen": ["PC"], "pendelart": "Pendelraupe", "prozess": "135",
         "zusatzDurchmesser": "1,2", "zusatzBezeichnung": "G 42 4 M21 3Si1", "zusatzMarkenname": "", "zusatzHersteller": "",
         "stromart": "+DC", "strom": "220 - 260", "spannung": "26", "schweissgeschwindigkeit": "", "drahtvorschub": "9,5",
         "schutzgasBezeichnung": "M21", "schutzgasDurchfluss": "15",
         "kontaktrohrAbstand": "15 - 18", "tropfenuebergang": "Sprühlichtbogen"},
        {"raupe": "5", "lagenart": "Decklage", "positionen": ["PC"], "prozess": "111",
         "zusatzDurchmesser": "3,2", "zusatzBezeichnung": "E 42 6 B 32 H5", "zusatzMarkenname": "", "zusatzHersteller": "",
         "stromart": "+DC", "strom": "110 - 130", "spannung": "", "schweissgeschwindigkeit": "", "drahtvorschub": "",
         "trocknungZeit": "2", "trocknungTemperatur": "350"}],
      "schweisszusaetze": [
        {"raupe": "1", "bezeichnung": "W 42 5 W3Si1", "markenname": "EMK 6", "hersteller": "Böhler"},
        {"raupe": "2 - 4", "bezeichnung": "G 42 4 M21 3Si1", "markenname": "", "hersteller": ""},
        {"raupe": "5", "bezeichnung": "E 42 6 B 32 H5", "markenname": "", "hersteller": ""}],
      "schutzgase": [
        {"raupe": "1", "bezeichnung": "I1", "durchfluss": "8 - 10", "vorstroem": "2", "nachstroem": "10",
         "wurzelschutzBezeichnung": "I1", "wurzelschutz_durchfluss": "4"},
        {"raupe": "2 - 4", "bezeichnung": "M21", "durchfluss": "15"}],
      "unterschrift_erstellt": "A. Koch", "datum_erstellt": "2024-05-02",
      "unterschrift_freigegeben": "Dr. B. Lenz", "datum_freigegeben": "2024-05-06",
      "waermebehandlung": {"prozessart": "Spannungsarmglühen", "halteTemperatur": "580", "haltezeit": "2 h"},
      "thermal_efficiency": {"141": 0.6, "135": 0.8, "111": 0.8}
    })J");
    expected["logo_data"] = "data:image/png;base64," + kPngBase64;

    // Every key is either the mapping's value or the column's default.
    const json defaults = {{"status", "draft"}, {"document_type", "wps"}, {"rev", "1"},          {"seite", "1"},
                           {"seiten_gesamt", "1"}, {"lagen", json::array()}, {"schweisszusaetze", json::array()},
                           {"schutzgase", json::array()}, {"weitere_infos", json::array()}};
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& key = it.key();
        // Expected values are looked up before the defaults because some keys occur in both: rev
        // must be "2" from the document, not the default "1".
        if (expected.contains(key)) {
            // Passing both sides through text into nlohmann::json, which sorts object keys, makes
            // the comparison independent of key order.
            EXPECT_EQ(nlohmann::json::parse(it.value().dump()), nlohmann::json::parse(expected[key].dump())) << key;
        } else if (defaults.contains(key)) {
            EXPECT_EQ(it.value(), defaults[key]) << key;
        } else if (key != "id" && key != "created_at" && key != "updated_at" && key != "joint_design_config" &&
                   key != "weld_sequence_config") {
            // Catches a value that ended up in a column where none is expected, such as the "City"
            // label.
            EXPECT_TRUE(it.value().is_null()) << key << ": " << it.value();
        }
    }
    // The loop above visits only keys the record has, so an expected key that is missing needs
    // this second pass.
    for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_TRUE(doc.contains(it.key())) << it.key();

    auto& joint = doc["joint_design_config"];
    EXPECT_EQ(joint["mode"], "parametric");
    EXPECT_EQ(joint["design_type"], "ButtWeld");
    EXPECT_EQ(joint["rotation"], 0.0);
    EXPECT_EQ(joint["zoom"], 1.0);
    // The rounded radians in the input give about 30.0000014 degrees, hence the tolerance.
    EXPECT_NEAR(joint["params"]["c1_top_angle_deg"].get<double>(), 30.0, 1e-5);
    // The label's y of 106 lies 6 away from 100 and is scaled by 15/11, which gives about 108.18.
    // The comparison is exact, so the rounding of this expression has to match the importer's.
    EXPECT_EQ(doc["weld_sequence_config"]["segments"][0]["labelPosY"].get<double>(), 100 + 6 * 15.0 / 11);
    // The path is scaled in the same way: x 90 lies 10 left of 100, and 10 * 15 / 11 = 13.636364
    // puts it at 86.363636; y 96 becomes 94.545455.
    EXPECT_EQ(doc["weld_sequence_config"]["segments"][1]["path"], "M 86.363636 94.545455 L 113.636364 94.545455 "
                                                                 "L 109.545455 105.454545 L 90.454545 105.454545 Z");

    // Stored as an import: no creator, no audit entry, the numbering counter untouched.
    auto id = doc["id"].get<long long>();
    EXPECT_TRUE(sql("SELECT created_by FROM wps_documents WHERE id = ?", {id}).at(0)["created_by"].is_null());
    EXPECT_EQ(audit_entries("wps", id).size(), 0u);
    EXPECT_EQ(settings::load_numbering(settings::NumberingFamily::Wps).counter, 1);

    // The joint sketch draws from the stored configuration.
    std::string q = fmt::format("/api/joint-svg?design_type={}&component1={}&component2={}",
                                joint["design_type"].get<std::string>(), joint["component1_type"].get<std::string>(),
                                joint["component2_type"].get<std::string>());
    for (auto it = joint["params"].begin(); it != joint["params"].end(); ++it)
        q += "&" + it.key() + "=" + fmt::format("{}", it.value().get<double>());
    auto svg = admin().get(q);
    ASSERT_EQ(svg.status, 200) << svg.body.substr(0, 300);
    EXPECT_NE(svg.body.find("<svg"), std::string::npos);

    // The PDF renders with the imported values.
    auto pdf = admin().get("/api/wps/" + std::to_string(id) + "/pdf?locale=de");
    ASSERT_EQ(pdf.status, 200) << pdf.body.substr(0, 300);
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    auto dir = test::make_temp_dir("tavrin-pldx-pdf");
    auto file = dir / "import.pdf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(file, std::ios::binary) << pdf.body;
    // run() does not pass on the exit status, so success is read from qpdf's message. A machine
    // without qpdf fails here too.
    EXPECT_NE(run("qpdf --check '" + file.string() + "' 2>&1").find("No syntax or stream encoding errors found"),
              std::string::npos);
    auto text = run("pdftotext -layout '" + file.string() + "' - 2>/dev/null");
    for (const char* expected_text : {"WPS-PLDX-1", "Behälterbau Nord GmbH", "P265GH", "G 42 4 M21 3Si1", "Wurzel gegenschleifen"})
        EXPECT_NE(text.find(expected_text), std::string::npos) << expected_text << "\n" << text;
    // The variable holds the target path of the copy, which has to be made before the directory is
    // removed.
    if (const char* keep = std::getenv("TAVRIN_KEEP_PDF")) fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}

// Follows wps_nr through its sources: the file name when the document has no HeadData, "imported"
// when HeadData carries no number, and otherwise the number in the document. Later imports rely on
// the records that earlier ones stored, so the order of the calls matters.
TEST_F(PldxImport, NumberFolderAndLanguage) {
    auto no_number = pldx_file({Section("WeldData", {P(59).s("Grinding")})});
    // The directory part is dropped and the extension is recognised in upper case. The next file
    // name shows that only the last extension is removed.
    auto first = imported(no_number, "C:\\fakepath\\Demo.PLDX");
    EXPECT_EQ(first["wps_nr"], "Demo");
    EXPECT_EQ(first["vorbereitung"], "Schleifen");
    EXPECT_EQ(imported(no_number, "Demo.tar.pldx")["wps_nr"], "Demo.tar");
    // "Demo" is already stored, so the number gets the suffix "-imp1". The language decides the
    // stored text: the same input gave "Schleifen" without lang.
    auto again = imported(no_number, "Demo.pldx", "?lang=en&folder_id=7");
    EXPECT_EQ(again["wps_nr"], "Demo-imp1");
    EXPECT_EQ(again["folder_id"], 7);
    EXPECT_EQ(again["vorbereitung"], "Grinding");

    // A header without a number gives "imported"; with all 99 suffixes taken the number stays.
    auto header = pldx_file({Section("HeadData", {P(44).s("WeldingProcedureSpecification")})});
    auto imp = imported(header);
    EXPECT_EQ(imp["wps_nr"], "imported");
    // The title in this header must not be stored; a missing key and a null both pass.
    EXPECT_FALSE(imp.contains("titel") && !imp["titel"].is_null());
    EXPECT_EQ(imported(header)["wps_nr"], "imported-imp1");
    auto full = pldx_file({Section("HeadData", {P(46).s("FULL")})});
    // Step 0 stores the bare "FULL" and steps 1 to 99 store "FULL-imp1" to "FULL-imp99", so 100
    // rows leave no suffix free.
    for (int i = 0; i <= 99; ++i) {
        std::string nr = i ? fmt::format("FULL-imp{}", i) : "FULL";
        sql("INSERT INTO wps_documents (wps_nr, status, document_type, rev, seite, seiten_gesamt, created_at, updated_at) "
            "VALUES (?, 'DRAFT', 'wps', '1', '1', '1', '2024-01-01 00:00:00', '2024-01-01 00:00:00')", {nr});
    }
    EXPECT_EQ(imported(full)["wps_nr"], "FULL");
    // One row comes from the loop and one from the import, so a duplicate number is accepted here.
    EXPECT_EQ(count("wps_documents WHERE wps_nr = 'FULL'"), 2);

    EXPECT_EQ(import(no_number, "x.pldx", "?folder_id=abc").status, 422);
}

TEST_F(PldxImport, RefusalsStoreNothing) {
    // Compared after the refusals but before the import at the size limit, since that one does
    // store a record.
    auto before = count("wps_documents");
    auto doc = pldx_file({Section("HeadData", {P(46).s("R-1")})});
    // The last two cases bracket the limit of 10 * 1024 * 1024 = 10485760 bytes: one byte more is
    // refused for its size, whereas exactly that many pass the size check and fail only because
    // they are no ZIP archive. In the names, the last extension counts, and a bare "pldx" has
    // none.
    struct Case {
        const char* name;
        std::string bytes;
        std::string file;
        int status;
        std::string detail;
    } cases[] = {
        {"extension", doc, "r.pldx.zip", 400, "File must have .pldx extension"},
        {"no extension", doc, "pldx", 400, "File must have .pldx extension"},
        {"one byte too many", std::string(10485761, 'x'), "big.pldx", 400, "File too large (max 10 MB)"},
        {"exactly the limit", std::string(10485760, 'x'), "big.pldx", 400, "Failed to parse PLDX file: File is not a zip file: Not a zip archive"},
    };
    for (const auto& c : cases) {
        auto r = import(c.bytes, c.file);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.json_body()["detail"], c.detail) << c.name;
    }
    // The archive itself is good in this and the next two requests, so the refusals come from the
    // field name, the missing login and the role.
    EXPECT_EQ(admin().multipart("/api/wps/import-pldx", {{"other", doc, "r.pldx"}}).status, 422);
    auto anonymous = server->client();
    EXPECT_EQ(import(doc, "r.pldx", "", &anonymous).status, 401);
    auto viewer = user_with_role("viewer");
    auto denied = import(doc, "r.pldx", "", &viewer);
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.json_body()["detail"], "Missing permission: documents.create");
    EXPECT_EQ(count("wps_documents"), before);

    // An archive of exactly the limit is read.
    auto at_limit = [](size_t pad) {
        // The pad is stored without compression, so each byte added to it makes the archive
        // exactly one byte longer.
        return archive({{"content/document.xml", document_xml({Section("HeadData", {P(46).s("LIMIT")})})},
                        {"media/pad.bin", std::string(pad, 'p'), true}});
    };
    auto probe = at_limit(1000);
    // The probe reveals the overhead: if it were 1400 bytes long, 400 of them would be overhead
    // and the new pad would be 10485360 bytes, which brings the total to the limit.
    auto exact = at_limit(1000 + 10485760 - probe.size());
    ASSERT_EQ(exact.size(), 10485760u);
    EXPECT_EQ(imported(exact, "limit.pldx")["wps_nr"], "LIMIT");
}

// Sends archives that are broken, declare entities or unpack to too much. Each must be refused
// with its own message, and the marker written to the secret file must turn up in no response, in
// neither searched column and not in the log.
TEST_F(PldxImport, HostileArchivesAreRefusedAndTheServerKeepsAnswering) {
    auto secret = fs::temp_directory_path() / "pldx-import-secret.txt";
    std::ofstream(secret) << "CANARY-b51e0c";
    // Raw() keeps the ampersand of an entity reference. T() would write "&amp;k;", and the parser
    // would see plain text instead of a reference.
    auto head = [](const std::string& value_markup) {
        return Section("HeadData", {Raw("<Parameter ID=\"46\"><string>" + value_markup + "</string></Parameter>")});
    };
    // Each entity from b to k holds ten references to the one before it. So b stands for 10 copies
    // of "lol" and k for 10 to the power of 10, about 30 billion characters out of less than a
    // kilobyte of declarations.
    std::string laughs = "<!DOCTYPE d [<!ENTITY a \"lol\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        laughs += fmt::format("<!ENTITY {} \"", c);
        // c - 1 is an int, which fmt would print as a number, so b would refer to "&97;" instead
        // of "&a;".
        for (int i = 0; i < 10; ++i) laughs += fmt::format("&{};", static_cast<char>(c - 1));
        laughs += "\">";
    }
    laughs += "]>";
    // In the last case the spaces alone fill the bound and the markup pushes the entry past it.
    // Deflate shrinks the upload far below the 10 MB limit, so it is the unpacked size that gets
    // it refused.
    struct Case {
        const char* name;
        std::string bytes;
        std::string detail;
    } cases[] = {
        {"not a ZIP", "PLDX? no, plain text", "File is not a zip file: Not a zip archive"},
        {"missing entry", archive({{"content/doc.xml", document_xml({})}}),
         "There is no item named 'content/document.xml' in the archive"},
        {"malformed XML", archive({{"content/document.xml", "<Doc><HeadData>"}}),
         "Malformed XML in document.xml, line 1: Premature end of data in tag HeadData line 1"},
        {"external entity", archive({{"content/document.xml",
                                      document_xml({head("&xxe;")}, kNs,
                                                   "<!DOCTYPE d [<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\">]>")}}),
         "document.xml declares entities, which are not allowed"},
        {"nested entities", archive({{"content/document.xml", document_xml({head("&k;")}, kNs, laughs)}}),
         "document.xml declares entities, which are not allowed"},
        {"inflates past the bound",
         archive({{"content/document.xml", document_xml({T("Pad", std::string(10485760, ' '))})}}),
         "content/document.xml is larger than 10485760 bytes"},
    };
    // Capturing starts before the first request, so the checks at the end cover the log output of
    // all cases.
    LogCapture log;
    auto before = count("wps_documents");
    for (const auto& c : cases) {
        auto r = import(c.bytes, "hostile.pldx");
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.json_body()["detail"], "Failed to parse PLDX file: " + c.detail) << c.name;
        EXPECT_EQ(r.body.find("CANARY"), std::string::npos) << c.name;
        // An ordinary request after each archive shows that the server survived it.
        EXPECT_EQ(admin().get("/api/wps?page_size=1").status, 200) << c.name;
    }
    EXPECT_EQ(count("wps_documents"), before);
    EXPECT_EQ(sql("SELECT count(*) AS n FROM wps_documents WHERE wps_nr LIKE '%CANARY%' OR titel LIKE '%CANARY%'")
                  .at(0)["n"], 0);
    auto text = log.text();
    // The log has to give the reason for the refusal without quoting the file the entity points
    // to.
    EXPECT_NE(text.find("PLDX parse failed: document.xml declares entities"), std::string::npos) << text;
    EXPECT_EQ(text.find("CANARY"), std::string::npos);
    fs::remove(secret);
}

}  // namespace
