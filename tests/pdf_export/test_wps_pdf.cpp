// EN ISO WPS and WPQR PDFs: the context rules, the endpoint's small rules (bead ranges, units,
// file names), and real renders checked with qpdf and pdftotext.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/wps_pdf.hpp"

namespace fs = std::filesystem;
using namespace tavrin::pdf;

namespace {

// Plain checks on the context object, with no PDF made. The suite-wide setup loads the process
// metadata once before the first test, since the contexts classify processes such as 111, 135 and
// 311 from it.
class WpsContext : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_process_metadata(); }

    // The three optional arguments stay empty and the units are fixed to metric, so a result here
    // depends only on the record and the locale. A test that needs units or company data has to go
    // through the print functions or call the context function itself.
    static Json ctx(const Json& wps, const std::string& locale = "de") {
        return wps_pdf_context(wps, locale, std::nullopt, std::nullopt, std::nullopt, "mm", "\u00b0C");
    }
    // The array is built by hand so that a single run still gives an array of one object and not
    // the bare object. An empty list gives an empty array, which is a different input from a null
    // or missing "lagen".
    static Json layers(std::initializer_list<Json> l) {
        Json a = Json::array();
        for (const auto& x : l) a.push_back(x);
        return a;
    }
};

// The object is taken by value, so the caller's copy stays as it was. The process is written last
// and replaces any "prozess" already in the extra fields.
Json L(const std::string& process, Json extra = Json::object()) {
    extra["prozess"] = process;
    return extra;
}

// Collects standard output only; a caller that wants the error output has to redirect it in the
// command. When the pipe can't be opened the result is empty and the status is left untouched, so
// callers should start it with a failing value. The status is the raw wait status of the shell, of
// which only the comparison with zero is used here.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output has been read to its end before this call, which closes the pipe and waits for
    // the command. Only then is the exit status known.
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Names are shared by all tests of the program: a second write under one name replaces the first.
// Directories are created on demand, and an existing one is no error.
fs::path write_temp(const std::string& name, const std::string& bytes) {
    fs::path dir = fs::path(TAVRIN_BINARY_DIR) / "pdf_export_test_output";
    fs::create_directories(dir);
    fs::path file = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still be open when the command line tools read the file. Binary mode keeps the
    // PDF's bytes and offsets unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// qpdf --check passes and pdftotext gives the text (layout kept, so words on one line stay).
std::string checked_text(const std::string& name, const std::string& pdf) {
    fs::path file = write_temp(name, pdf);
    // Starts as a failure: if the command can't be started, run() leaves this value alone and the
    // check below reports it instead of passing with no output.
    int rc = -1;
    std::string check = run("qpdf --check '" + file.string() + "' 2>&1", &rc);
    // A non-fatal check, because the fatal form can't be used in a function that returns a value.
    // The text is still extracted after a failure, so the test shows both problems at once.
    EXPECT_EQ(rc, 0) << check;
    // Error output is dropped here so that warnings can't mix with the page text the tests search.
    return run("pdftotext -layout '" + file.string() + "' - 2>/dev/null");
}

int pages(const std::string& pdf) { return pdf_page_count(pdf); }

}  // namespace

TEST_F(WpsContext, SpeedColumnAndElectricalColumns) {
    // 111 is manual-electrical, 135 electrical, 311 gas welding (neither).
    EXPECT_TRUE(ctx({{"lagen", layers({L("111"), L("311")})}})["speed_column_is_manual_only"].get<bool>());
    // One electrical run that isn't manual is enough to clear the flag, although 111 is still
    // among the runs.
    EXPECT_FALSE(ctx({{"lagen", layers({L("111"), L("135")})}})["speed_column_is_manual_only"].get<bool>());
    // With no electrical run the flag is false too. A rule that only asked whether all electrical
    // runs are manual would be true for an empty set, so the presence of such a run has to be part
    // of it.
    EXPECT_FALSE(ctx({{"lagen", layers({L("311")})}})["speed_column_is_manual_only"].get<bool>());
    // A null run list counts as no runs and must not throw.
    EXPECT_FALSE(ctx({{"lagen", nullptr}})["speed_column_is_manual_only"].get<bool>());

    // Hide-empty on and no voltage anywhere: no voltage column although 135 is electrical.
    Json lagen = layers({L("135", {{"stromart", "+DC"}})});
    // Two conditions meet in a column: some run's process must use the field, and with hide-empty
    // on some run must also have a value. Here polarity meets both, while voltage and layer type
    // meet only the first.
    Json hidden = ctx({{"lagen", lagen}, {"anzeige", {{"leereFelderAusblenden", true}}}});
    EXPECT_TRUE(hidden["show_electrical"].get<bool>());
    EXPECT_FALSE(hidden["col"]["spannung"].get<bool>());
    EXPECT_TRUE(hidden["col"]["polaritaet"].get<bool>());
    EXPECT_FALSE(hidden["col"]["lagenart"].get<bool>());
    // The same run with hide-empty off: voltage and layer type come back as columns although they
    // have no value, so the reader can see that they were left open.
    Json shown = ctx({{"lagen", lagen}, {"anzeige", {{"leereFelderAusblenden", false}}}});
    EXPECT_TRUE(shown["col"]["spannung"].get<bool>());
    EXPECT_TRUE(shown["col"]["lagenart"].get<bool>());
    // Gas welding uses neither voltage nor wire feed, so these columns are gone even without
    // hide-empty. The process decides before the display setting does.
    Json gas_only = ctx({{"lagen", layers({L("311")})}});
    EXPECT_FALSE(gas_only["col"]["spannung"].get<bool>());
    EXPECT_FALSE(gas_only["show_wire_feed"].get<bool>());
}

TEST_F(WpsContext, HideEmptyFiltersRowsAndFlags) {
    // Run 1 has a backing gas and a filler, run 2 has neither, and run 3 has a brand name under
    // the underscore spelling of the key, next to an empty position list. Each expectation below
    // follows from one of these differences.
    Json lagen = layers({
        L("141", {{"raupe", "1"}, {"formierBezeichnung", "Ar 4.6"}, {"zusatzBezeichnung", "W 2Si"}}),
        L("141", {{"raupe", "2"}}),
        L("135", {{"raupe", "3"}, {"zusatz_markenname", "Brand"}, {"positionen", Json::array()}}),
    });
    // The setting is given as the number 1 and not as true, so the flag must be read as truthy and
    // come out as a real boolean in "hide_empty".
    Json c = ctx({{"lagen", lagen}, {"anzeige", {{"leereFelderAusblenden", 1}}}});
    EXPECT_FALSE(c["show_shielding_gas"].get<bool>());  // no shielding-gas value in any layer
    EXPECT_TRUE(c["show_purging_gas"].get<bool>());
    // Only run 1 has any gas value. Runs 2 and 3 drop out of the gas table although 141 and 135
    // are gas-shielded processes.
    ASSERT_EQ(c["gas_rows"].size(), 1u);
    EXPECT_EQ(c["gas_rows"][0]["raupe"], "1");
    ASSERT_EQ(c["filler_rows"].size(), 2u);
    // Run 2 has no filler value and is skipped, so index 1 is run 3. The remaining rows keep the
    // order of the runs.
    EXPECT_EQ(c["filler_rows"][1]["raupe"], "3");
    // The value was given as "zusatz_markenname"; the column appears because that spelling is
    // accepted as well as "zusatzMarkenname".
    EXPECT_TRUE(c["col"]["markenname"].get<bool>());
    EXPECT_FALSE(c["col"]["hersteller"].get<bool>());
    EXPECT_FALSE(c["col"]["position"].get<bool>());  // an empty list is no position
    EXPECT_FALSE(c["show_filler_diameter"].get<bool>());
    EXPECT_TRUE(c["hide_empty"].get<bool>());
    EXPECT_TRUE(c["further_info_compact"].is_null());

    // Without hide-empty: every layer of a filler process, every layer in the gas table.
    Json all = ctx({{"lagen", lagen}, {"anzeige", {{"weitereInfosEinzeilig", true}}}});
    // All three runs count here, run 2 included, because without hide-empty the process alone
    // qualifies a run and values play no part.
    EXPECT_EQ(all["filler_rows"].size(), 3u);
    EXPECT_EQ(all["gas_rows"].size(), 3u);
    EXPECT_TRUE(all["show_shielding_gas"].get<bool>());
    // The compact form exists only when its own display setting is on. In the first context it was
    // null because that setting was missing, not because the values were.
    EXPECT_TRUE(all["further_info_compact"].is_object());
}

TEST_F(WpsContext, LayersCarryNestedCurrentAndLayerType) {
    Json c = ctx({{"lagen", layers({L("141", {{"lagenart", "Wurzellage"}, {"startStrom", "20"},
                                               {"pendelart", "Pendelraupe"}}),
                                    L("135", {{"lagenart", "Decklage"}})})}},
                 "en");
    // Keys with a leading underscore are derived for the template and stand beside the record's
    // own keys. The stored German layer types come out in the language of the document.
    const Json& l0 = c["wps"]["lagen"][0];
    EXPECT_EQ(l0["_lagenart"], "Root pass");
    // The list holds only the currents that have a value: with just "startStrom" given there is
    // one entry, and none for the others.
    ASSERT_EQ(l0["_strom_nested"].size(), 1u);
    EXPECT_EQ(l0["_strom_nested"][0]["label"], "Start current");
    EXPECT_EQ(c["wps"]["lagen"][1]["_lagenart"], "Cap pass");
    // Only the first run states a weaving type, so the second gives no row.
    EXPECT_EQ(c["pendel_rows"].size(), 1u);
    EXPECT_EQ(c["filler_rows"][0]["_lagenart"], "Root pass");
    // The record has no status at all, which is treated as a draft with the draft's label and
    // colour.
    EXPECT_EQ(c["status_label"], "Draft");
    EXPECT_EQ(c["status_color"], "#6b7280");
}

TEST_F(WpsContext, HeatTreatmentLabels) {
    struct Case { Json wb; std::string art, heat, cool; };
    // A null treatment and an empty object mean the same: none, with dashes for heating and
    // cooling. Once a treatment is named, a null heating method gives an empty string and not a
    // dash, as the fourth case shows. A dash therefore says that there is nothing to state, a
    // blank that it was left out.
    const std::vector<Case> cases = {
        {nullptr, "Keine", "\u2014", "\u2014"},
        {Json::object(), "Keine", "\u2014", "\u2014"},
        {{{"prozessart", "Spannungsarmglühen"}, {"artDesAufheizens", "Ofen"}, {"artDerAbkuehlung", "Ofen"}},
         "Spannungsarmglühen", "Ofen", "Ofen"},
        {{{"prozessart", "Eigene"}, {"artDesAufheizens", nullptr}, {"artDerAbkuehlung", "An ruhender Luft"}},
         "Eigene", "", "An ruhender Luft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wb.dump());
        // The record consists of the heat treatment alone, so building the context must also work
        // when the run list and all the other fields are missing.
        Json x = ctx({{"waermebehandlung", c.wb}});
        EXPECT_EQ(x["wb_prozessart_label"], c.art);
        EXPECT_EQ(x["wb_aufheizen_label"], c.heat);
        EXPECT_EQ(x["wb_abkuehlung_label"], c.cool);
    }
    Json en = ctx({{"waermebehandlung", {{"prozessart", "Glühen"}, {"artDerAbkuehlung", "Unter Sand"}}}}, "en");
    EXPECT_EQ(en["wb_prozessart_label"], "Annealing");
    EXPECT_EQ(en["wb_abkuehlung_label"], "Under sand");
}

TEST(WpsRules, TitleFontSize) {
    struct Case { Json titel; std::string size; };
    // One line steps down by length: up to 24 characters 10pt, up to 32 9pt, up to 42 8pt, beyond
    // that 7pt. Characters are counted, not bytes: 24 umlauts take 48 bytes, which would give 7pt,
    // yet they stay at 10pt. With a line break the number of lines decides instead, so "a"
    // followed by 60 letters is 9pt and three lines are 7.5pt. A carriage return with line feed is
    // one break.
    const std::vector<Case> cases = {
        {nullptr, "10pt"}, {std::string(24, 'x'), "10pt"}, {std::string(25, 'x'), "9pt"},
        {std::string(32, 'x'), "9pt"}, {std::string(33, 'x'), "8pt"}, {std::string(42, 'x'), "8pt"},
        {std::string(43, 'x'), "7pt"},
        {[] { std::string s; for (int i = 0; i < 24; ++i) s += "\u00e4"; return s; }(), "10pt"},
        {"a\n" + std::string(60, 'x'), "9pt"}, {"a\nb\nc", "7.5pt"}, {"a\r\nb", "9pt"},
    };
    for (const auto& c : cases) EXPECT_EQ(titel_font_size(c.titel), c.size) << c.titel.dump();
}

TEST(WpsRules, BeadRanges) {
    struct Case { Json item; Json raupe; };
    // Ends may be numbers or text and are trimmed before they are compared, so "2" and " 2 " fold
    // into "2" while 1 and 3 give "1 - 3". One end alone stands for itself. A filled "raupe" wins
    // over the range; a null or empty one falls back to it, and if that is empty as well the
    // result is an empty string.
    const std::vector<Case> cases = {
        {{{"raupe_von", 1}, {"raupe_bis", 3}}, "1 - 3"},
        {{{"raupe_von", "2"}, {"raupe_bis", " 2 "}}, "2"},
        {{{"raupe_bis", 4}}, "4"},
        {{{"raupe_von", " 5"}, {"raupe_bis", nullptr}}, "5"},
        {{{"raupe_von", ""}, {"raupe_bis", ""}, {"raupe", ""}}, ""},
        {{{"raupe", "7"}, {"raupe_von", 1}, {"raupe_bis", 3}}, "7"},
        {{{"raupe", nullptr}, {"raupe_von", 1}}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.dump());
        // The same item goes into three lists to show that they share one rule. The plain text
        // entry and the null list check that anything which isn't an object or a list passes
        // through unchanged.
        Json rec = {{"lagen", Json::array({c.item})}, {"schutzgase", Json::array({c.item, "text"})},
                    {"schweisszusaetze", nullptr}, {"weitere_infos", Json::array({c.item})}};
        Json out = normalize_bead_ranges(rec);
        for (const char* key : {"lagen", "schutzgase", "weitere_infos"}) {
            const Json& item = out[key][0];
            EXPECT_EQ(item["raupe"], c.raupe) << key;
            // The range keys must be gone even where "raupe" won and they weren't used, so later
            // code has a single place to read the beads from.
            EXPECT_FALSE(item.contains("raupe_von")) << key;
            EXPECT_FALSE(item.contains("raupe_bis")) << key;
        }
        EXPECT_EQ(out["schutzgase"][1], "text");
        EXPECT_TRUE(out["schweisszusaetze"].is_null());
    }
    // Items without range keys are left alone (no raupe added).
    Json plain = normalize_bead_ranges({{"lagen", Json::array({Json{{"prozess", "135"}}})}});
    EXPECT_FALSE(plain["lagen"][0].contains("raupe"));
}

TEST(WpsRules, UnitsAndFileNames) {
    using P = std::pair<std::string, std::string>;
    // The record's own unit system comes first and the second argument is only the fallback. Null
    // and an empty string both count as not set. Any system other than imperial, an unknown name
    // included, ends up metric.
    EXPECT_EQ(pdf_units({{"unit_system", "imperial"}}, "metric"), (P{"inch", "\u00b0F"}));
    EXPECT_EQ(pdf_units({{"unit_system", "metric"}}, "imperial"), (P{"mm", "\u00b0C"}));
    EXPECT_EQ(pdf_units({{"unit_system", nullptr}}, "imperial"), (P{"inch", "\u00b0F"}));
    EXPECT_EQ(pdf_units({{"unit_system", ""}}, ""), (P{"mm", "\u00b0C"}));
    EXPECT_EQ(pdf_units(Json::object(), "other"), (P{"mm", "\u00b0C"}));

    // The slash and the colon each become an underscore, and the rest of the number is kept.
    EXPECT_EQ(pdf_file_name("WPS_", {{"id", 3}, {"wps_nr", "A/1:B"}}, "wps_nr"), "WPS_A_1_B.pdf");
    // An empty number would leave a bare prefix, so the record's id takes its place and the names
    // of different records stay distinct.
    EXPECT_EQ(pdf_file_name("WPS_", {{"id", 12}, {"wps_nr", ""}}, "wps_nr"), "WPS_12.pdf");
    EXPECT_EQ(pdf_file_name("WPQR_", {{"id", 4}, {"wpqr_nr", "a\\b?c%d*e|f\"g<h>i"}}, "wpqr_nr"),
              "WPQR_a_b_c_d_e_f_g_h_i.pdf");
    // Carriage return and line feed are replaced one by one, which gives two underscores. Left in,
    // they would break the response header that carries this name.
    EXPECT_EQ(pdf_file_name("WPS_", {{"id", 1}, {"wps_nr", "x\r\ny"}}, "wps_nr"), "WPS_x__y.pdf");
    EXPECT_EQ(pdf_content_disposition("WPS_1.pdf"), "inline; filename=\"WPS_1.pdf\"");
    // A name outside ASCII is sent twice. In the plain form the umlaut becomes one underscore,
    // although it is two bytes in UTF-8; the other underscore was there before. The extended form
    // keeps the true name with its bytes percent-encoded: %C3%84 for the letter and %20 for the
    // space.
    EXPECT_EQ(pdf_content_disposition("WPS_\u00c4 1.pdf"),
              "inline; filename=\"WPS__ 1.pdf\"; filename*=UTF-8''WPS_%C3%84%201.pdf");
}

TEST(WpqrContext, NullTablesBecomeEmpty) {
    // This test has no fixture, so it has to load the metadata itself and doesn't depend on
    // another suite having run first.
    ensure_process_metadata();
    // "tensile_rows" is null while the requirement and the hardness standards are missing
    // altogether. Both cases must give an empty value of the right kind, so the template can loop
    // and look up without testing for null.
    Json c = wpqr_pdf_context({{"wpqr_nr", "Q-1"}, {"status", "archived"}, {"tensile_rows", nullptr},
                                {"bend_rows", Json::array({Json{{"specimen", "B1"}}})}},
                               "de", "data:image/png;base64,AAAA");
    EXPECT_EQ(c["tensile_rows"], Json::array());
    EXPECT_EQ(c["tensile_requirement"], Json::object());
    EXPECT_EQ(c["hardness_standards"], Json::array());
    EXPECT_EQ(c["bend_rows"][0]["specimen"], "B1");
    // A status with no known label is shown as it was stored, in a neutral grey. That differs from
    // a missing status, which counts as a draft.
    EXPECT_EQ(c["status_color"], "#999");
    EXPECT_EQ(c["status_label"], "archived");
    EXPECT_EQ(c["company_logo"], "data:image/png;base64,AAAA");
}

// ---- rendered documents -----------------------------------------------------------------------

namespace {

// A WPS with twelve runs of three processes, a custom joint drawing and a weld sequence.
Json sample_wps() {
    // The current rises by ten per run, from "90 - 110" for the first to "200 - 220" for the last,
    // so each run has its own value. Fillers and polarity change after the second run, where the
    // process changes from 141 to 135.
    Json lagen = Json::array();
    const char* procs[] = {"141", "141", "135", "135", "135", "135", "135", "135", "111", "111", "111", "111"};
    for (int i = 0; i < 12; ++i) {
        Json l = {{"raupe", std::to_string(i + 1)}, {"prozess", procs[i]},
                  {"lagenart", i == 0 ? "Wurzellage" : (i == 11 ? "Decklage" : "Fülllage")},
                  {"positionen", Json::array({"PA", "PF"})},
                  {"strom", std::to_string(90 + 10 * i) + " - " + std::to_string(110 + 10 * i)},
                  {"spannung", "22 - 26"}, {"stromart", i < 2 ? "-DC" : "+DC"},
                  {"zusatzDurchmesser", i < 2 ? "2,4" : "1,2"},
                  {"zusatzBezeichnung", i < 2 ? "ISO 636-A W 3Si1" : "ISO 14341-A G 3Si1"},
                  {"zusatzMarkenname", "Union X"}, {"zusatzHersteller", "Voestalpine"},
                  {"streckenenergie", "1,2"}};
        // Each branch fills only fields that belong to its process. Tests on what a process shows
        // or leaves out rely on this, so a field added to the wrong branch changes their counts.
        if (std::string(procs[i]) == "141") {
            l["startStrom"] = "25";
            l["upslope"] = "0,5";
            l["pulsStromI2"] = "60";
            l["pulsFrequenz"] = "2";
            l["endStrom"] = "15";
            l["wolframDurchmesser"] = "2,4";
            l["wolframTyp"] = "WL 15";
            l["formierBezeichnung"] = "I1 (Ar)";
            l["formierDurchfluss"] = "6";
            l["schutzgasBezeichnung"] = "I1 (Ar)";
            l["schutzgasDurchfluss"] = "10";
            l["schweissgeschwindigkeit"] = "8 - 10";
        } else if (std::string(procs[i]) == "135") {
            l["drahtvorschub"] = "8,5";
            l["schutzgasBezeichnung"] = "M21 (ArC-18)";
            l["schutzgasDurchfluss"] = "14";
            l["stroemzeit"] = "0,5 / 1";
            l["kontaktrohrAbstand"] = "15";
            l["tropfenuebergang"] = "Sprühlichtbogen";
            // Odd indexes weave. Within the 135 runs these are 3, 5 and 7, printed as runs 4, 6
            // and 8, and a later test counts exactly three oscillation rows because of it.
            l["pendelart"] = i % 2 ? "Pendelraupe" : "Strichraupe";
            l["schweissgeschwindigkeit"] = "30 - 35";
        } else {
            l["auslauflaenge"] = "150";
            l["abbrandzeit"] = "60";
            l["trocknungZeit"] = "2";
            l["trocknungTemperatur"] = "350";
        }
        lagen.push_back(l);
    }
    // The adjacent literals join into one SVG text. The view box starts at -5 in both directions
    // because two of the strokes lie above zero, at -3 and -4, and would otherwise be cut off.
    const std::string joint =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-5 -5 110 50">)"
        R"(<path class="C1" d="M0 0 L45 0 L49 30 L45 40 L0 40 Z" fill="none" stroke="#000"/>)"
        R"(<path class="C1" d="M100 0 L55 0 L51 30 L55 40 L100 40 Z" fill="none" stroke="#000"/>)"
        R"(<path class="C3" d="M45 -3 L55 -3" stroke="#06c"/>)"
        R"(<path class="C2" d="M48 -4 L52 -4" stroke="#06c"/></svg>)";
    // Three arcs stacked upwards: y falls by 12 for each, so they start at 120, 108 and 96, with
    // their labels at 118, 106 and 94. The labels move with the arcs and don't overlap.
    Json segments = Json::array();
    for (int i = 0; i < 3; ++i) {
        segments.push_back({{"path", "M 88 " + std::to_string(120 - 12 * i) + " Q 100 " +
                                         std::to_string(110 - 12 * i) + " 112 " + std::to_string(120 - 12 * i)},
                            {"label", std::to_string(i + 1)},
                            {"labelPosX", 100},
                            {"labelPosY", 118 - 12 * i}});
    }
    // No display settings are given, so a print of this record shows its empty fields until a test
    // adds "anzeige". The slash in the number, the line break in the title and the umlauts are
    // there on purpose: they exercise file naming, the title size and the fonts.
    return {
        {"id", 7}, {"status", "approved"}, {"document_type", "wps"}, {"wps_nr", "WPS-2026/017"},
        {"rev", "2"}, {"titel", "Rohrleitung DN 150\nStumpfnaht V-Naht"}, {"bezeichnung", "BW P FW"},
        {"auftragnehmer", "Muster Stahlbau GmbH"}, {"ort", "Linz"}, {"pruefer", "TÜV Austria"},
        {"wpar_nummer", "WPQR-0815"}, {"schweisser_qualifikation", "ISO 9606-1 141/135 P BW"},
        {"schweissprozess", "141/135"}, {"nahtart", "BW"}, {"produkttyp", "P"},
        {"schweissposition", "PA, PF"}, {"bewertungsgruppe", "B"},
        {"grundwerkstoff_1", "S355J2"}, {"grundwerkstoff_1_gruppe", "1.2"},
        {"grundwerkstoff_2", "P265GH"}, {"grundwerkstoff_2_gruppe", "1.1"},
        {"werkstoffdicke", "12"}, {"aussendurchmesser", "168,3"},
        {"vorbereitung", "Brennen und Schleifen"}, {"bearbeitung_wurzellage", "Ausschleifen"},
        {"vorwaerm_temperatur", "100"}, {"vorwaerm_messmethode", "Temperaturstift"},
        {"zwischenlagen_temperatur", "250"}, {"wasserstoffarmgluehen", false}, {"nachwaermen", true},
        {"lagen", lagen},
        {"waermebehandlung", {{"prozessart", "Spannungsarmglühen"}, {"artDesAufheizens", "Induktiv"},
                              {"artDerAbkuehlung", "An ruhender Luft"}, {"halteTemperatur", "580"},
                              {"haltezeit", "60 min"}}},
        {"thermal_efficiency", {{"141", 0.6}, {"135", 0.8}, {"111", 0.8}}},
        {"joint_design_config", {{"mode", "custom_dxf"}, {"custom_data", joint}, {"rotation", 0}}},
        {"weld_sequence_config", {{"segments", segments}}},
        {"bemerkung", "Wurzel mit Formiergas schützen."},
        {"datum_erstellt", "02.03.2026"}, {"unterschrift_erstellt", "A. Schweißer"},
        {"datum_freigegeben", "05.03.2026"}, {"unterschrift_freigegeben", "Dr. B. Aufsicht"},
    };
}

}  // namespace

TEST(WpsRender, LanguagesValuesAndEscaping) {
    Json wps = sample_wps();
    CompanyPdfSettings company;
    PdfDocument de = print_wps_pdf(wps, "de", company);
    // The number keeps its slash on the page but not in the file name.
    EXPECT_EQ(de.file_name, "WPS_WPS-2026_017.pdf");
    std::string text_de = checked_text("wps_de.pdf", de.bytes);
    // The list mixes translated labels with values of the record. "Startstrom: 25" works as one
    // search text because the layout mode keeps a label and its value on one line.
    for (const char* s : {"Schweißanweisung (WPS)", "Schweißparameter", "Grundwerkstoff 1",
                          "Spannungsarmglühen", "Freigegeben", "WPS-2026/017", "S355J2",
                          "Muster Stahlbau GmbH", "ISO 14341-A G 3Si1", "Startstrom: 25",
                          "Pendelraupe", "Werkstoffübergang", "Sprühlichtbogen", "Seite 1 /"})
        EXPECT_NE(text_de.find(s), std::string::npos) << s;

    // With empty fields shown, a further-information parameter of the run's process that has no
    // value reads "—", not a blank cell.
    {
        // The text is read line by line, because a dash elsewhere on the page would prove nothing
        // about this field. Each matching line overwrites the flag, so the last one decides, and
        // with no match at all it stays false and the test fails.
        std::istringstream lines(text_de);
        std::string line;
        bool dash = false;
        while (std::getline(lines, line))
            if (line.find("Verweilzeit links") != std::string::npos) dash = line.find("\u2014") != std::string::npos;
        EXPECT_TRUE(dash);
    }

    // English, with empty fields hidden and the further information one line per run.
    wps["anzeige"] = {{"leereFelderAusblenden", true}, {"weitereInfosEinzeilig", true}};
    PdfDocument en = print_wps_pdf(wps, "en", company);
    std::string text_en = checked_text("wps_en.pdf", en.bytes);
    for (const char* s : {"Welding Procedure Specification (WPS)", "Welding parameters",
                          "Parent material 1", "Stress relieving", "Approved", "WPS-2026/017",
                          "S355J2", "Start current: 25", "Spray arc", "Page 1 /", "Root pass",
                          "Contact tube", "Weaving bead", "WL 15"})
        EXPECT_NE(text_en.find(s), std::string::npos) << s;
    // A German heading in the English document would mean that a label came from the wrong
    // language. Values such as the filler designations are not translated and may be German.
    EXPECT_EQ(text_en.find("Schweißparameter"), std::string::npos);
    EXPECT_GE(pages(de.bytes), 2);
    EXPECT_EQ(text_en.find("Dwell time left"), std::string::npos);  // blank everywhere: hidden

    // Markup typed by a user is text on the page.
    Json tagged = {{"id", 9}, {"wps_nr", "<i>9</i>"}, {"titel", "<b>x</b>"}, {"lagen", Json::array()}};
    // Had the tags been taken as markup they would have vanished from the extracted text and left
    // only "x" and "9". Finding them literally shows that title and number are both escaped.
    std::string text = checked_text("wps_tagged.pdf", print_wps_pdf(tagged, "de", company).bytes);
    EXPECT_NE(text.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(text.find("<i>9</i>"), std::string::npos);
}

TEST(WpsRender, ImperialUnitsAndCompanyLogo) {
    // A 1×1 PNG as company logo; a record in imperial units under a metric company.
    const std::string logo =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    Json wps = {{"id", 5}, {"wps_nr", "I-1"}, {"unit_system", "imperial"}, {"werkstoffdicke", "0.5"},
                {"vorwaerm_temperatur", "200"}, {"lagen", Json::array({L("135", {{"zusatzDurchmesser", "0.045"}})})}};
    // Company and record disagree on purpose and the record wins. The values are not converted:
    // 0.5 and 200 print as entered, and only the unit beside them follows the setting.
    PdfDocument doc = print_wps_pdf(wps, "en", CompanyPdfSettings{logo, "metric"});
    std::string text = checked_text("wps_imperial.pdf", doc.bytes);
    EXPECT_NE(text.find("0.5 inch"), std::string::npos);
    EXPECT_NE(text.find("200 \u00b0F"), std::string::npos);
    EXPECT_NE(text.find("(inch)"), std::string::npos);
    // The logo is the one raster image of the page.
    EXPECT_NE(run("pdfimages -list '" + write_temp("wps_logo.pdf", doc.bytes).string() + "'")
                  .find(" image       1     1 "),
              std::string::npos);
}

TEST(WpqrRender, AppendsTheRecordOfWeldTest) {
    Json wpqr = {{"id", 3}, {"wpqr_nr", "Q:7"}, {"standard", "EN ISO 15614-1:2017"},
                 {"status", "reviewed"}, {"manufacturer", "Muster Stahlbau GmbH"},
                 {"record_of_weld_test_ref", "RWT-1"},
                 {"tensile_rows", Json::array({Json{{"specimen", "T1"}, {"rm", "540"}, {"result", "bestanden"}}})},
                 {"tensile_requirement", {{"rm", "470"}}}, {"tensile_standards", Json::array({"ISO 4136"})}};
    // Two things make this record the appendix: its number equals the reference in the WPQR, and
    // its type is "rwt". The cases further down keep the number and vary the type or how many
    // records there are.
    Json rwt = sample_wps();
    rwt["wps_nr"] = "RWT-1";
    rwt["document_type"] = "rwt";
    CompanyPdfSettings company;

    // The optional is written with its type because the function also accepts a list of records.
    // An empty one means that there is no record to append.
    PdfDocument alone = print_wpqr_pdf(wpqr, std::optional<Json>{}, "de", company);
    EXPECT_EQ(alone.file_name, "WPQR_Q_7.pdf");
    std::string text = checked_text("wpqr_alone.pdf", alone.bytes);
    for (const char* s : {"Bericht über die Qualifizierung eines Schweißverfahrens (WPQR)", "Q:7", "EN ISO 15614-1:2017",
                          "Geprüft", "T1", "540", "Rm ≥ 470 MPa", "ISO 4136"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    const int wpqr_pages = pages(alone.bytes);

    PdfDocument both = print_wpqr_pdf(wpqr, std::optional<Json>{rwt}, "de", company);
    std::string both_text = checked_text("wpqr_with_rwt.pdf", both.bytes);
    const int rwt_pages = pages(print_wps_pdf(rwt, "de", company).bytes);
    // The pages must add up exactly, so the appended record starts on a page of its own and
    // nothing is lost or inserted between the two. The record is printed alone just to learn its
    // page count.
    EXPECT_EQ(pages(both.bytes), wpqr_pages + rwt_pages);
    EXPECT_NE(both_text.find("Protokoll der Prüfstückschweißung"), std::string::npos);
    EXPECT_NE(both_text.find("RWT-1"), std::string::npos);

    // A plain WPS with that number is no record of weld test: the WPQR prints alone.
    Json plain = rwt;
    // The number still matches the reference, so the type alone keeps this record out, and the
    // page count falls back to that of the WPQR printed by itself.
    plain["document_type"] = "wps";
    EXPECT_EQ(pages(print_wpqr_pdf(wpqr, std::vector<Json>{plain}, "de", company).bytes), wpqr_pages);
    // Two records of weld test with the number: the print fails.
    try {
        // With two candidates there is no way to tell which one is meant, so the print has to
        // throw rather than pick one. The next line is reached only if it did not.
        print_wpqr_pdf(wpqr, std::vector<Json>{rwt, rwt}, "de", company);
        FAIL() << "expected PdfGenerationError";
    } catch (const PdfGenerationError& e) {
        // Searching backwards from position zero can match only at the very start, which makes
        // this a test for the prefix. The rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("PDF generation failed: ", 0), 0u);
    }
}

// ---- fillers and gases of the record, tied to the runs ---------------------------------------

namespace {

// Twelve runs of 141, 135 and 111 without run-level filler or gas values; the record's lists
// name them by bead ranges.
Json record_level_wps() {
    Json lagen = Json::array();
    const char* procs[] = {"141", "141", "135", "135", "135", "135", "135", "135", "111", "111", "111", "111"};
    // The runs carry just a number and a process, so any filler or gas in a table must have come
    // from the lists, apart from the one set for run 5.
    for (int i = 0; i < 12; ++i) lagen.push_back({{"raupe", std::to_string(i + 1)}, {"prozess", procs[i]}});
    lagen[4]["zusatzBezeichnung"] = "ISO 14341-A G4Si1";  // run 5 has its own filler
    // Bead texts are written with and without spaces, as in "1-2" and "3 - 8", and both must be
    // understood. The last filler names run 14, which doesn't exist, and there is no gas entry for
    // runs 9 to 12.
    return {{"id", 21}, {"wps_nr", "WPS-RL"}, {"lagen", lagen},
            {"schweisszusaetze", Json::array({
                 Json{{"raupe", "1-2"}, {"bezeichnung", "ISO 636-A W3Si1"}, {"hersteller", "Böhler"}},
                 Json{{"raupe", "3 - 8"}, {"bezeichnung", "ISO 14341-A G3Si1"}},
                 Json{{"raupe", "9-12"}, {"bezeichnung", "ISO 2560-A E 42 4 B 32 H5"}},
                 Json{{"raupe", "14"}, {"bezeichnung", "ISO 17632-A T 46 3 P M 1 H10"}}})},
            {"schutzgase", Json::array({
                 Json{{"raupe", "1-2"}, {"bezeichnung", "ISO 14175 I1"}, {"durchfluss", "8-10"},
                      {"wurzelschutzBezeichnung", "ISO 14175 N2"}},
                 Json{{"raupe", "3-8"}, {"bezeichnung", "ISO 14175 M21"}, {"durchfluss", "12-15"},
                      {"vorstroem", "0,5"}, {"nachstroem", "2"}}})}};
}

}  // namespace

TEST_F(WpsContext, RecordLevelFillersAndGasesAreTiedToTheRuns) {
    // Both display settings must give the same rows here, because each row has a value to show.
    // Only the choice of columns may differ.
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide);
        Json wps = record_level_wps();
        wps["anzeige"] = {{"leereFelderAusblenden", hide}};
        Json c = ctx(wps);
        const Json& f = c["filler_table"]["rows"];
        // Six rows come from four list entries and one value of a run. The entry for runs 3 to 8
        // is split by run 5 into 3-4 and 6-8, and the entry for run 14 is kept with an empty
        // process so that no stated filler is lost. The check is fatal because the loop below
        // indexes these rows.
        ASSERT_EQ(f.size(), 6u) << f.dump();
        struct Row { const char* raupe; const char* prozess; const char* bezeichnung; };
        const Row expected[] = {{"1-2", "141", "ISO 636-A W3Si1"}, {"3-4", "135", "ISO 14341-A G3Si1"},
                                {"5", "135", "ISO 14341-A G4Si1"}, {"6-8", "135", "ISO 14341-A G3Si1"},
                                {"9-12", "111", "ISO 2560-A E 42 4 B 32 H5"},
                                {"14", "", "ISO 17632-A T 46 3 P M 1 H10"}};
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(f[i]["raupe"], expected[i].raupe) << i;
            EXPECT_EQ(f[i]["prozess"], expected[i].prozess) << i;
            EXPECT_EQ(f[i]["bezeichnung"], expected[i].bezeichnung) << i;
        }
        EXPECT_EQ(f[0]["hersteller"], "Böhler");
        EXPECT_EQ(f[1]["hersteller"], "\u2014");  // applies, but nobody said
        EXPECT_TRUE(c["filler_table"]["columns"]["hersteller"].get<bool>());
        // With hide-empty off the right side makes the whole condition false, so this line tests
        // only the other pass: nobody states a brand name, hence there is no such column.
        EXPECT_FALSE(c["filler_table"]["columns"]["markenname"].get<bool>() && hide);

        // Gas rows only for the runs of gas processes: none for 111.
        const Json& g = c["gas_table"]["rows"];
        ASSERT_EQ(g.size(), 2u) << g.dump();
        EXPECT_EQ(g[0]["raupe"], "1-2");
        EXPECT_EQ(g[0]["schutzgas"], "ISO 14175 I1");
        // The backing gas comes from "wurzelschutzBezeichnung" of the same list entry that names
        // the shielding gas, so one entry can fill two columns.
        EXPECT_EQ(g[0]["formiergas"], "ISO 14175 N2");
        EXPECT_EQ(g[1]["raupe"], "3-8");
        EXPECT_EQ(g[1]["durchfluss"], "12-15");
        // Pre-flow and post-flow are two fields of the list and share one cell, joined with a
        // slash in the form that runs use for "stroemzeit".
        EXPECT_EQ(g[1]["stroemzeit"], "0,5 / 2");
        // A cell the run's process has no use for stays empty; one it has a use for shows the dash.
        const bool backing_135 = process_metadata().PURGING_GAS_PROCESSES.count("135") > 0;
        EXPECT_EQ(g[1]["formiergas"], backing_135 ? "\u2014" : "");
        EXPECT_TRUE(c["gas_table"]["shielding"].get<bool>());
        EXPECT_TRUE(c["gas_table"]["purging"].get<bool>());
    }
    // An entry without bead text serves every run; a run's own value wins over it.
    Json one = {{"lagen", layers({L("135", {{"raupe", "1"}}), L("135", {{"raupe", "2"}, {"schutzgasBezeichnung", "Own"}})})},
                {"schutzgase", Json::array({Json{{"raupe", ""}, {"bezeichnung", "M21"}}})}};
    // A copy and not a reference, because the context is a temporary that is gone after this
    // statement. The references above are fine since they point into a named context.
    const Json g = ctx(one)["gas_table"]["rows"];
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]["schutzgas"], "M21");
    EXPECT_EQ(g[1]["schutzgas"], "Own");
}

TEST(WpsRender, EveryFillerAndGasDesignationPrints) {
    // The same record as in the context test, now through the whole print: a row could be right in
    // the context and still be missing from the page. The filler for run 14 is searched for too,
    // although no run uses it.
    PdfDocument doc = print_wps_pdf(record_level_wps(), "en", CompanyPdfSettings{});
    std::string text = checked_text("wps_record_level.pdf", doc.bytes);
    for (const char* s : {"ISO 636-A W3Si1", "ISO 14341-A G3Si1", "ISO 14341-A G4Si1", "ISO 2560-A E 42 4 B 32 H5",
                          "ISO 17632-A T 46 3 P M 1 H10", "ISO 14175 I1", "ISO 14175 M21", "ISO 14175 N2",
                          "12-15", "9-12"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST(WpqrRender, OneSidedRangesAndTitles) {
    // Thickness, diameter, interpass temperature and heat input each have only one limit, while
    // the weld metal has both. One limit prints with a sign, as "≤ 24 mm"; two print as a range,
    // "3 – 12 mm". Decimal marks stay as typed, a point in 84.2 and a comma in 0,8.
    Json wpqr = {{"id", 8}, {"wpqr_nr", "Q-8"}, {"material_thickness_max", "24"}, {"pipe_diameter_min", "84.2"},
                 {"weld_metal_thickness_min", "3"}, {"weld_metal_thickness_max", "12"},
                 {"interpass_temp_max", "250"}, {"heat_input_min", "0,8"}};
    std::string de = checked_text("wpqr_one_sided.pdf", print_wpqr_pdf(wpqr, std::optional<Json>{}, "de", {}).bytes);
    for (const char* s : {"\u2264 24 mm", "\u2265 84.2 mm", "3 \u2013 12 mm", "\u2264 250 \u00b0C", "\u2265 0,8 kJ/mm",
                          "Bericht über die Qualifizierung eines Schweißverfahrens (WPQR)"})
        EXPECT_NE(de.find(s), std::string::npos) << s;
    // Two dashes in a row would be a range whose ends are both missing, printed as if it were one.
    EXPECT_EQ(de.find("\u2013 \u2013"), std::string::npos);
    EXPECT_EQ(de.find("Anerkennung"), std::string::npos);
    std::string fr = checked_text("wpqr_fr.pdf", print_wpqr_pdf(wpqr, std::optional<Json>{}, "fr", {}).bytes);
    EXPECT_NE(fr.find("(QMOS)"), std::string::npos);
}

// ---- further information: only what applies to a run's process --------------------------------

TEST_F(WpsContext, FurtherInformationListsWhatAppliesToTheRun) {
    // 141 stringer run, 135 weaving run, 114 (self-shielded wire: no gas nozzle), 111 with a value.
    Json lagen = layers({L("141", {{"raupe", "1"}, {"pendelart", "Strichraupe"}, {"wolframDurchmesser", "2,4"}}),
                         L("135", {{"raupe", "2"}, {"pendelart", "Pendelraupe"}}),
                         L("114", {{"raupe", "3"}}),
                         L("111", {{"raupe", "4"}, {"trocknungZeit", "2"}}),
                         L("111", {{"raupe", "5"}, {"trocknungZeit", "2"}}),
                         L("141", {{"raupe", "6"}, {"pendelBreite", "6-8"}})});
    // Flattens a block to "field=value" texts, so one comparison covers which fields appear, their
    // order and their values. It expects each value to be text, the dash included.
    auto fields_of = [](const Json& block) {
        std::vector<std::string> out;
        for (const auto& p : block["params"]) out.push_back(p["field"].get<std::string>() + "=" + p["value"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    const std::string d = "\u2014";
    {
        Json rows = ctx({{"lagen", lagen}})["further_info_table"]["rows"];
        // Six runs give five rows because runs 4 and 5 share one. Row 3 is therefore "4-5" and row
        // 4 is run 6, which the indexes below depend on.
        ASSERT_EQ(rows.size(), 5u) << rows.dump();
        // Oscillation only for the weaving run; a stated oscillation value prints whatever the bead.
        EXPECT_EQ(fields_of(rows[0]), (V{"wolframDurchmesser=2,4", "wolframTyp=" + d, "gasduese=" + d}));
        EXPECT_EQ(fields_of(rows[1]), (V{"kontaktrohrAbstand=" + d, "tropfenuebergang=" + d, "gasdueseDurchmesser=" + d,
                                         "pendelBreite=" + d, "pendelFrequenz=" + d, "verweilzeitLinks=" + d,
                                         "verweilzeitRechts=" + d}));
        EXPECT_EQ(fields_of(rows[2]), (V{"kontaktrohrAbstand=" + d, "tropfenuebergang=" + d}));
        // Equal runs of one process merge; the weaving of a process that states it reads "—" when unsaid.
        EXPECT_EQ(rows[3]["raupe"], "4-5");
        EXPECT_EQ(fields_of(rows[3]), (V{"trocknungZeit=2", "trocknungTemperatur=" + d}));
        // A dash instead of a missing entry: the process has a use for the weaving type, and
        // nobody stated it for these runs.
        EXPECT_EQ(rows[3]["pendelart"], d);
        EXPECT_EQ(fields_of(rows[4]), (V{"wolframDurchmesser=" + d, "wolframTyp=" + d, "gasduese=" + d, "pendelBreite=6-8"}));
    }
    {
        // Empty fields hidden: only stated values; a run with nothing but its weaving stays.
        Json c = ctx({{"lagen", lagen}, {"anzeige", {{"leereFelderAusblenden", true}, {"weitereInfosEinzeilig", true}}}});
        const Json& t = c["further_info_table"];
        // Run 3 has no value at all and drops out, which leaves runs 1, 2, 4-5 and 6. Run 2 stays
        // with an empty parameter list, because its weaving type is kept outside that list.
        ASSERT_EQ(t["rows"].size(), 4u) << t["rows"].dump();
        EXPECT_EQ(fields_of(t["rows"][1]), V{});
        EXPECT_EQ(t["rows"][1]["pendelart"], "Pendelraupe");
        // One-line form: a column per field, empty where the run's process has no such field.
        std::vector<std::string> cols;
        for (const auto& col : t["columns"]) cols.push_back(col["field"].get<std::string>());
        // Only fields that some run has a value for become columns, so the union over all runs is
        // three.
        EXPECT_EQ(cols, (V{"wolframDurchmesser", "trocknungZeit", "pendelBreite"}));
        // Index 2 is the row for runs 4 and 5. Its values follow the column order, with one cell
        // for each column: nothing for the tungsten diameter, 2 for the drying time and nothing
        // for the oscillation width.
        EXPECT_EQ(t["rows"][2]["values"], Json::array({"", "2", ""}));
        EXPECT_TRUE(t["show_pendel"].get<bool>());
    }
}

TEST(WpsRender, LongTablesContinueUnderTheirHeadingAndLeaveOutWhatDoesNotApply) {
    // Forty runs: the run table runs onto the next page, which repeats its heading with the
    // locale's "(cont.)"; a continued table never starts a page with one row.
    Json wps = sample_wps();
    // The twelve sample runs are repeated in turn, so run 13 is a copy of run 1, and each is then
    // renumbered to keep the beads distinct from 1 to 40.
    Json lagen = Json::array();
    for (int i = 0; i < 40; ++i) {
        Json l = wps["lagen"][static_cast<std::size_t>(i % 12)];
        l["raupe"] = std::to_string(i + 1);
        // Written without spaces, so the hyphen is the only place where a narrow column could
        // break the range. The check for "120-" at a line's end further down depends on this form.
        l["strom"] = "120-140";
        lagen.push_back(l);
    }
    wps["lagen"] = lagen;
    for (const auto& [locale, heading] : std::vector<std::pair<std::string, std::string>>{
             {"de", "Schweißparameter (Forts.)"}, {"en", "Welding parameters (cont.)"}, {"ru", "(продолжение)"}}) {
        SCOPED_TRACE(locale);
        const std::string pdf = print_wps_pdf(wps, locale, CompanyPdfSettings{}).bytes;
        const fs::path file = write_temp("wps_long_" + locale + ".pdf", pdf);
        // First and last page are the same, so each text holds exactly one page. The test needs
        // them apart: the heading has to be on the second page and absent from the first.
        const std::string page1 = run("pdftotext -layout -f 1 -l 1 '" + file.string() + "' -");
        const std::string page2 = run("pdftotext -layout -f 2 -l 2 '" + file.string() + "' -");
        EXPECT_NE(page2.find(heading), std::string::npos) << page2;
        // On the first page the continuation row is clipped away: not seen, not in the text.
        EXPECT_EQ(page1.find(heading), std::string::npos) << page1;
        // The range prints whole on every row: never "120-" at a line's end.
        EXPECT_EQ(page1.find("120-\n"), std::string::npos);
        // Without this line the check above would also pass if the range weren't printed at all.
        EXPECT_NE(page1.find("120-140"), std::string::npos);
    }
    // A 141 run without weaving has no oscillation rows; the 135 weaving runs have them.
    Json one = sample_wps();
    const std::string text = checked_text("wps_applies.pdf", print_wps_pdf(one, "en", CompanyPdfSettings{}).bytes);
    std::istringstream lines(text);
    std::string line;
    int oscillation_rows = 0;
    while (std::getline(lines, line))
        if (line.find("Dwell time left") != std::string::npos) ++oscillation_rows;
    // One block per weaving run: they say the same but have stringer runs between them, so they
    // stay separate. The runs of 141 and 111 and the stringer runs of 135 add nothing.
    EXPECT_EQ(oscillation_rows, 3);  // runs 4, 6 and 8
}

// ---- every document language ----------------------------------------------------------------

namespace {

// The twelve-run WPS with both sketches whose runs 3 to 12 take their fillers and gases from the
// record's lists.
Json full_wps() {
    Json wps = sample_wps();
    // The gas fields are taken from all twelve runs, the filler fields only from the third on.
    // Runs 1 and 2 thus keep "ISO 636-A W 3Si1", which wins over the list's "W3Si1" without the
    // space, and the language test looks for the first spelling. Erasing a key that a run doesn't
    // have does nothing.
    for (std::size_t i = 0; i < 12; ++i) {
        for (const char* k : {"schutzgasBezeichnung", "schutzgasDurchfluss", "formierBezeichnung", "formierDurchfluss"})
            wps["lagen"][i].erase(k);
        if (i < 2) continue;
        for (const char* k : {"zusatzBezeichnung", "zusatzMarkenname", "zusatzHersteller"}) wps["lagen"][i].erase(k);
    }
    // Only the two lists are taken from this record; its runs are dropped. Its bead ranges fit
    // because both records number twelve runs with the same processes.
    Json lists = record_level_wps();
    wps["schweisszusaetze"] = lists["schweisszusaetze"];
    wps["schutzgase"] = lists["schutzgase"];
    // Ranges with a plain hyphen, here and in the free entry below, are places where a line could
    // break. The language test searches for them whole.
    wps["werkstoffdicke"] = "8-12";
    wps["vorwaerm_temperatur"] = "100-150";
    wps["weitere_infos"] = Json::array({Json{{"raupe", "3-8"}, {"parameter", "Brennerneigung"}, {"wert", "10-15"}, {"zusatz", "stechend"}}});
    return wps;
}

Json full_wpqr() {
    Json bends = Json::array();
    // The first two specimens are "FBB" and the last two "RBB". The language test uses "FBB" to
    // find the page where the bend table begins, so that text shouldn't appear anywhere earlier in
    // the record.
    for (int i = 1; i <= 4; ++i)
        bends.push_back({{"specimen", "B" + std::to_string(i)}, {"bend_type", i <= 2 ? "FBB" : "RBB"},
                         {"dimensions", "30 x 10"}, {"angle", "180"}, {"result", "ok"}});
    // The averages are given as text beside the values and match them when rounded: 54, 61 and 58
    // give 57.7, so 58, and 71, 66 and 80 give 72.3, so 72.
    Json impacts = Json::array({Json{{"notch_location", "VWT 0/1"}, {"temperature", "-20"}, {"values", Json::array({"54", "61", "58"})}, {"average", "58"}, {"result", "ok"}},
                                Json{{"notch_location", "VHT 0/1"}, {"temperature", "-20"}, {"values", Json::array({"71", "66", "80"})}, {"average", "72"}, {"result", "ok"}}});
    Json hardness = Json::array();
    for (const char* row : {"A", "B", "C"})
        hardness.push_back({{"row", row}, {"parent_metal", "165-172"}, {"haz", "198-231"}, {"weld_metal", "205-214"}, {"result", "ok"}});
    // There is no reference to a record of weld test, so this report prints without an appendix.
    // Several quantities have one limit only, to get the signs for "at most" and "at least" into
    // each language.
    return {{"id", 4}, {"wpqr_nr", "WPQR-0815"}, {"standard", "EN ISO 15614-1:2017"}, {"status", "approved"},
            {"manufacturer", "Muster Stahlbau GmbH"}, {"examining_body", "TÜV Austria"},
            {"welding_processes", Json::array({"141", "135", "111"})}, {"joint_types", Json::array({"BW"})},
            {"material_groups", Json::array({"1.2"})}, {"welding_positions", Json::array({"PA", "PF"})},
            {"material_thickness_max", "24"}, {"pipe_diameter_min", "84.2"},
            {"interpass_temp_max", "250"}, {"heat_input_min", "0,8"}, {"preheat_temp_min", "100"},
            {"filler_classification", "ISO 14341-A G 3Si1"}, {"shielding_gas", "ISO 14175 M21"},
            {"ndt_visual", "ok"}, {"ndt_radiography", "ok"}, {"macro_examination", "ok"},
            {"tensile_rows", Json::array({Json{{"specimen", "T1"}, {"dimensions", "25 x 12"}, {"rm", "540"}, {"fracture_location", "GW"}, {"result", "ok"}},
                                          Json{{"specimen", "T2"}, {"dimensions", "25 x 12"}, {"rm", "548"}, {"fracture_location", "GW"}, {"result", "ok"}}})},
            {"tensile_requirement", {{"rm", "470"}}}, {"tensile_standards", Json::array({"ISO 4136"})},
            {"bend_rows", bends}, {"bend_standards", Json::array({"ISO 5173"})}, {"bend_former_diameter", "40"},
            {"impact_rows", impacts}, {"impact_type", "VWT"}, {"impact_size", "10 x 10"}, {"impact_requirement", "27"},
            {"hardness_rows", hardness}, {"hardness_standards", Json::array({"ISO 9015-1"})}, {"hardness_type_load", "HV10"}};
}

}  // namespace

TEST(WpsRender, EveryLocalePrintsTheWholeDocumentLaidOut) {
    const Json wps = full_wps();
    const Json wpqr = full_wpqr();
    // A label that is longer in one language can push a table over a page or squeeze a column, so
    // the full document is laid out in each of the fifteen and not just in one.
    for (const char* locale : {"de", "en", "fr", "es", "it", "pt", "ro", "cs", "sk", "hu", "hr", "bs", "ru", "sv", "tr"}) {
        SCOPED_TRACE(locale);
        const std::string wps_pdf = print_wps_pdf(wps, locale, CompanyPdfSettings{}).bytes;
        const std::string text = checked_text(std::string("wps_full_") + locale + ".pdf", wps_pdf);
        // These texts are values of the record and not labels, so the same list holds for each
        // language. "Brennerneigung" is user text and must stay German.
        for (const char* s : {"ISO 636-A W 3Si1", "ISO 14341-A G3Si1", "ISO 2560-A E 42 4 B 32 H5", "ISO 14175 M21",
                              "ISO 14175 N2", "8-12", "100-150", "12-15", "10-15", "Brennerneigung"})
            EXPECT_NE(text.find(s), std::string::npos) << s;

        // The bend-test heading stands on the page of the first specimen.
        const std::string q = print_wpqr_pdf(wpqr, std::optional<Json>{}, locale, CompanyPdfSettings{}).bytes;
        const std::string q_text = checked_text(std::string("wpqr_full_") + locale + ".pdf", q);
        for (const char* s : {"\u2264 24", "\u2265 84.2", "165-172", "ISO 5173"})
            EXPECT_NE(q_text.find(s), std::string::npos) << s;
        const fs::path file = write_temp(std::string("wpqr_full_") + locale + ".pdf", q);
        // The heading is looked up in the same translations by its key, so no list of fifteen
        // headings has to be kept here.
        const std::string bend_heading = load_translations(locale).text("wpqr.sections.biegeversuch");
        bool seen = false;
        // Pages are read one at a time until the first that shows a bend specimen. Only that page
        // has to carry the heading; what the table does on later pages isn't checked, hence the
        // break.
        for (int p = 1; p <= pages(q); ++p) {
            const std::string page = run("pdftotext -layout -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" +
                                         file.string() + "' -");
            if (page.find("FBB") == std::string::npos) continue;
            EXPECT_NE(page.find(bend_heading), std::string::npos) << "page " << p;
            seen = true;
            break;
        }
        // Guards the loop: if no page held the specimen, the heading check inside would not have
        // run at all.
        EXPECT_TRUE(seen);
    }
}

TEST(WpsRender, PrintsInARowReadAsFreshPrints) {
    // The browser keeps its page between documents; a document must not carry anything of the one
    // before (title, language, page setup, fonts, document information).
    Json a = sample_wps();
    Json b = record_level_wps();
    // Number and customer are set to values that the first record doesn't have, so anything left
    // over from one print shows up in the other.
    b["wps_nr"] = "WPS-B/2";
    b["auftragnehmer"] = "Other Record GmbH";
    // One company has a name and the other has none. Without a name the author is taken from the
    // record, which lets the test see whether the name of the print before lingers.
    const CompanyPdfSettings acme{"", "metric", "Acme Schweißtechnik"};
    const CompanyPdfSettings none{};
    // Holds pointers to the records and companies declared above, which must outlive the list. A
    // record used in several prints is therefore one and the same object, so a print that changed
    // it would be noticed as well.
    struct Print {
        const Json* record;
        std::string locale;
        const CompanyPdfSettings* company;
    };
    // The steps change record and company together, change both back, then change the language
    // alone, and at last return to the second record. A leftover of any of these would make a
    // later print differ from its fresh one.
    const std::vector<Print> prints = {{&a, "en", &acme}, {&b, "en", &none}, {&a, "en", &acme}, {&a, "de", &acme}, {&b, "en", &none}};
    // The information, the tag tree (element ids aside), the pages as pixels and the text.
    auto form = [](const std::string& name, const std::string& pdf) {
        const std::string file = write_temp(name, pdf).string();
        // Only these lines are compared. Others, such as the creation time, differ between two
        // prints of the same document and would fail the test for no reason.
        std::string info;
        std::istringstream lines(run("pdfinfo '" + file + "'"));
        for (std::string line; std::getline(lines, line);)
            for (const char* key : {"Title:", "Author:", "Subject:", "Tagged:", "Pages:", "Page size:"})
                if (line.rfind(key, 0) == 0) info += line + "\n";
        // The element ids carry running numbers, so they are cut out before the tag tree is
        // hashed. The pages are compared as pixels at a low resolution, which keeps the work small
        // but still shows changed fonts, margins or page size.
        return info + run("pdfinfo -struct '" + file + "' | sed 's/node[0-9]*/node/g' | sha256sum") +
               run("pdftoppm -r 30 -png '" + file + "' | sha256sum") + checked_text(name, pdf);
    };
    std::vector<std::string> fresh;
    for (const Print& p : prints) {
        default_renderer().stop();  // a new browser, so a page that never saw another document
        fresh.push_back(form("wps_fresh.pdf", print_wps_pdf(*p.record, p.locale, *p.company).bytes));
    }
    // The company's name comes before the customer named in the record. These checks on the fresh
    // prints matter because the comparison below would also pass if both sides had the same wrong
    // author.
    EXPECT_NE(fresh[0].find("Author:          Acme Schweißtechnik"), std::string::npos) << fresh[0];
    EXPECT_NE(fresh[1].find("Author:          Other Record GmbH"), std::string::npos) << fresh[1];
    // The subject keeps the slash of the number, which is replaced only in file names.
    EXPECT_NE(fresh[1].find("Subject:         WPS WPS-B/2"), std::string::npos) << fresh[1];
    EXPECT_NE(fresh[3].find("Schweißanweisung"), std::string::npos);
    // One last new browser, and none inside the loop below: all five prints must go through the
    // same one, otherwise nothing could carry over and the test would prove nothing.
    default_renderer().stop();
    for (std::size_t i = 0; i < prints.size(); ++i) {
        SCOPED_TRACE(i);
        // The file has another name than the fresh one, which does no harm because none of the
        // compared parts contains the file name.
        EXPECT_EQ(form("wps_in_a_row.pdf", print_wps_pdf(*prints[i].record, prints[i].locale, *prints[i].company).bytes), fresh[i]);
    }
}
