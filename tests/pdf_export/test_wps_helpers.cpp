// Process metadata, status badge and the layer helpers of the WPS PDF.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/status.hpp"
#include "backend/pdf_export/translations.hpp"
#include "backend/pdf_export/wps_helpers.hpp"

namespace fs = std::filesystem;
using namespace tavrin::pdf;

namespace {

// A small metadata file: 141 (TIG: WIG current + pulse + tungsten/oscillation further info),
// 135 (MAG: MSG pulse, GMAW and oscillation further info), 111 (manual, drying), 311 (gas
// welding without electrical groups), 999 (groups without further info).
const char* kMeta = R"({
  "processes": {
    "141": {"pldxId": 1, "groups": ["FillerMetal", "ElectricalParameters", "ShieldingGas",
             "PurgingGas", "WIGPlasmaCurrentProcess", "PulseParameters", "TungstenElectrode",
             "Oscillation"]},
    "135": {"pldxId": 2, "groups": ["FillerMetal", "ElectricalParameters", "ShieldingGas",
             "MSGPulseParameters", "GMAWParameters", "Oscillation"]},
    "111": {"pldxId": 3, "groups": ["FillerMetal", "ManualElectricalParameters", "Drying"]},
    "311": {"pldxId": 4, "groups": ["FillerMetal", "GasWelding", "Unknown"]},
    "121": {"pldxId": 5, "groups": ["ElectricalParametersMulti"]},
    "999": {"pldxId": 6, "groups": ["ShieldingGas"]}
  },
  "parameterGroups": {
    "TungstenElectrode": {"xmlGroupId": 1, "furtherInfoParams": [
        {"label": "Wolfram Ø", "field": "wolframDurchmesser"},
        {"label": "Wolfram Typ", "field": "wolframTyp"}]},
    "Oscillation": {"xmlGroupId": 2, "furtherInfoParams": [
        {"label": "Pendelbreite", "field": "pendelBreite"}]},
    "GMAWParameters": {"xmlGroupId": 3, "furtherInfoParams": [
        {"label": "Kontaktrohrabstand", "field": "kontaktrohrAbstand"},
        {"label": "Werkstoffübergang", "field": "tropfenuebergang", "type": "droplet"}]},
    "Drying": {"xmlGroupId": 4, "furtherInfoParams": [
        {"label": "Trocknung", "field": "trocknungZeit"}]},
    "GasWelding": {"xmlGroupId": 5, "furtherInfoParams": [
        {"label": "Richtung", "field": "schweissrichtung", "type": "direction"}]}
  },
  "furtherInfoGroups": ["GMAWParameters", "TungstenElectrode", "Oscillation", "Drying",
                        "GasWelding", "Unknown"]
})";

// Translations with English labels for some parameters; Pendelbreite has none (metadata label).
const char* kT = R"({
  "app": {"status": {"draft": "Draft", "created": "Created", "reviewed": "Reviewed",
                     "approved": "Approved"}},
  "doc": {
    "config": {"layerTypes": {"Wurzellage": "Root pass"},
               "dropletTransfers": {"Sprühlichtbogen": "Spray arc"},
               "weldingDirections": {"Nachlinks": "Leftward"}},
    "weitereInfos": {"strichraupe": "Stringer", "pendelraupe": "Weave",
                     "params": {"wolframDurchmesser": "Tungsten Ø", "kontaktrohrAbstand": "CTWD",
                                "tropfenuebergang": "Transfer"}},
    "lagen": {"startstrom": "Start", "anstieg": "Up", "pulsstromI2": "I2", "pulsbreiteI1": "W1",
              "pulsbreiteI2": "W2", "pulsfrequenz": "F", "abstieg": "Down", "endstrom": "End"}
  }
})";

// GoogleTest builds a new fixture object for each test, so metadata and translations start fresh
// from the two texts above and no test can influence another through them.
class Helpers : public ::testing::Test {
protected:
    ProcessMetadata meta = build_process_metadata(Json::parse(kMeta));
    DotDict t{Json::parse(kT)};
};

// Keeps order and duplicates, so a comparison checks the sequence of rows and not only which ones
// exist. Each row must hold a text under "label".
std::vector<std::string> labels_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["label"].get<std::string>());
    return out;
}

}  // namespace

// Each set is derived from the group names of the processes. Any of three groups makes a process
// electrical: ElectricalParameters (135, 141), ManualElectricalParameters (111) or
// ElectricalParametersMulti (121). 311 and 999 have none of them and stay out.
TEST_F(Helpers, ProcessSetsFollowTheGroups) {
    EXPECT_EQ(meta.FILLER_METAL_PROCESSES, (ProcessSet{"111", "135", "141", "311"}));
    EXPECT_EQ(meta.ELECTRICAL_PROCESSES, (ProcessSet{"111", "121", "135", "141"}));
    EXPECT_EQ(meta.WIRE_FEED_PROCESSES, meta.ELECTRICAL_PROCESSES);
    EXPECT_EQ(meta.MANUAL_ELECTRICAL_PROCESSES, (ProcessSet{"111"}));
    // Comes from ElectricalParametersMulti alone, so 121 is the only member although all four
    // electrical processes share the other sets above.
    EXPECT_EQ(meta.ELECTRODE_COUNT_PROCESSES, (ProcessSet{"121"}));
    EXPECT_EQ(meta.SHIELDING_GAS_PROCESSES, (ProcessSet{"135", "141", "999"}));
    EXPECT_EQ(meta.PURGING_GAS_PROCESSES, (ProcessSet{"141"}));
    EXPECT_EQ(meta.WIG_CURRENT_PROCESSES, (ProcessSet{"141"}));
    // The two kinds of pulse are kept apart: PulseParameters puts 141 here, MSGPulseParameters
    // puts 135 into the next set, and neither process is in both. The nested current rows depend
    // on this split.
    EXPECT_EQ(meta.PULSE_PROCESSES, (ProcessSet{"141"}));
    EXPECT_EQ(meta.MSG_PULSE_PROCESSES, (ProcessSet{"135"}));

    // Order of furtherInfoGroups, not of the process's groups; an unknown group adds nothing;
    // processes with nothing to show have no entry.
    auto fields = [&](const std::string& code) {
        // at() throws for a process without an entry, so this helper is only for codes that have
        // parameters; absence is checked with count() below.
        std::vector<std::string> out;
        for (const auto& p : meta.PROCESS_PARAMS.at(code)) out.push_back(p.field);
        return out;
    };
    EXPECT_EQ(fields("141"), (std::vector<std::string>{"wolframDurchmesser", "wolframTyp", "pendelBreite"}));
    EXPECT_EQ(fields("135"), (std::vector<std::string>{"kontaktrohrAbstand", "tropfenuebergang", "pendelBreite"}));
    // The type is optional and travels with its field. It marks values that need translating when
    // they are printed, while plain fields such as kontaktrohrAbstand have none.
    EXPECT_EQ(meta.PROCESS_PARAMS.at("135")[1].type, "droplet");
    EXPECT_FALSE(meta.PROCESS_PARAMS.at("135")[0].type.has_value());
    // 311 also names the group "Unknown", which furtherInfoGroups lists but parameterGroups does
    // not declare. It is skipped without an error and the real parameter remains.
    EXPECT_EQ(fields("311"), (std::vector<std::string>{"schweissrichtung"}));
    EXPECT_EQ(meta.PROCESS_PARAMS.count("121"), 0u);
    EXPECT_EQ(meta.PROCESS_PARAMS.count("999"), 0u);
}

// Covers four ways to fail: a process without groups, no processes at all, a file that is not
// there, and a file cut off in the middle. EXPECT_THROW accepts only std::runtime_error and
// classes derived from it, so a parser error of an unrelated type would fail the test.
TEST(ProcessMetadataFile, BrokenMetadataFails) {
    EXPECT_THROW(build_process_metadata(Json::parse(R"({"processes": {"141": {"pldxId": 1}}})")),
                 std::runtime_error);
    EXPECT_THROW(build_process_metadata(Json::parse(R"({"parameterGroups": {}})")), std::runtime_error);
    EXPECT_THROW(load_process_metadata("/nonexistent/processMetadata.json"), std::runtime_error);
    const fs::path bad = fs::temp_directory_path() / "tavrin_bad_meta.json";
    // The stream is a temporary and closes here, so the incomplete text is on disk before it is
    // loaded.
    std::ofstream(bad) << "{\"processes\": ";
    EXPECT_THROW(load_process_metadata(bad), std::runtime_error);
    fs::remove(bad);
}

// Works on the real data file. raw gives access to the parsed JSON, which is needed because the
// derived sets do not show file IDs or groups without a set.
TEST(ProcessMetadataFile, ShippedFileServesThePdfAndTheImport) {
    const fs::path root(TAVRIN_SOURCE_ROOT);
    ProcessMetadata m = load_process_metadata(root / "data/processMetadata.json");
    for (const char* code : {"111", "114", "121", "122", "125", "131", "135", "136", "138", "141",
                             "142", "143", "145", "15", "311", "312", "52", "72", "141/111",
                             "141/135", "136/135"}) {
        EXPECT_TRUE(m.raw["processes"].contains(code)) << code;
    }
    // Every group the import looks up by name, with its file ID.
    for (const char* group : {"FillerMetal", "ElectricalParameters", "ManualElectricalParameters",
                              "ElectricalParametersMulti", "ShieldingGas", "PurgingGas",
                              "PlasmaGas", "WIGPlasmaCurrentProcess", "TungstenElectrode",
                              "PulseParameters", "Drying", "SAWFlux", "MSGPulseParameters",
                              "GMAWParameters", "GasWelding"}) {
        // ASSERT ends the test when a group is absent, so the next line never indexes a missing
        // key.
        ASSERT_TRUE(m.raw["parameterGroups"].contains(group)) << group;
        EXPECT_TRUE(m.raw["parameterGroups"][group].contains("xmlGroupId")) << group;
    }
    // pldxId maps back to exactly one process; every group a process names is declared.
    std::set<std::string> ids;
    for (auto& [code, proc] : m.raw["processes"].items()) {
        // insert() reports false in second when the value is already there, which means two
        // processes share an ID. dump() turns the ID into text whatever its JSON type is.
        EXPECT_TRUE(ids.insert(proc["pldxId"].dump()).second) << "duplicate pldxId at " << code;
        for (const auto& g : proc["groups"])
            EXPECT_TRUE(m.raw["parameterGroups"].contains(g.get<std::string>())) << code << " " << g;
    }
    // Spot checks that the derivation also works on the real group lists: 111 is manual, 141 has
    // the WIG current, and gas welding with 311 is not electrical.
    EXPECT_TRUE(m.MANUAL_ELECTRICAL_PROCESSES.count("111"));
    EXPECT_TRUE(m.WIG_CURRENT_PROCESSES.count("141"));
    EXPECT_FALSE(m.ELECTRICAL_PROCESSES.count("311"));
    // Every further-info field has a label in the German base translation.
    DotDict de = load_translations("de", root / "tavrin-prototype/src/i18n");
    // Looks up each field by name below this section. The helpers would fall back to the label in
    // the metadata, so a missing translation would otherwise go unnoticed in the printed document.
    DotDict params = de.section("doc.weitereInfos.params");
    for (const auto& [code, list] : m.PROCESS_PARAMS)
        for (const auto& p : list) EXPECT_NE(params.child(p.field), nullptr) << p.field;
}

// An unknown status is not an error: it gets a neutral colour and is printed as it stands. A
// document without a status counts as a draft.
TEST_F(Helpers, StatusBadge) {
    EXPECT_EQ(get_status_color("approved"), "#16a34a");
    EXPECT_EQ(get_status_color("draft"), "#6b7280");
    EXPECT_EQ(get_status_color("archived"), "#999");
    EXPECT_EQ(get_status_label("reviewed", t), "Reviewed");
    EXPECT_EQ(get_status_label("archived", t), "archived");
    EXPECT_EQ(status_text(Json::object()), "draft");
    EXPECT_EQ(status_text(Json{{"status", "created"}}), "created");
    // All four labels are needed at every call.
    DotDict partial(Json::parse(R"({"app": {"status": {"draft": "D"}}})"));
    // "draft" itself is translated here, yet the call throws because the other three labels are
    // missing. An incomplete translation thus shows at once and not only when a document reaches
    // the rarer status.
    EXPECT_THROW(get_status_label("draft", partial), TranslationMissing);
}

// The option helpers share one fallback: a value with a translation is translated, an unknown one
// is printed unchanged so that free text entered by a user survives, and a blank one gives an
// empty text.
TEST_F(Helpers, BlankValuesAndOptionTranslation) {
    struct Case { Json value; bool blank; };
    // Only null and text made of nothing but whitespace are blank. The number 0, false and an
    // empty array are values, unlike in the nested current rows, where 0 and false are dropped.
    for (const auto& c : std::vector<Case>{{nullptr, true}, {"", true}, {" \t\n", true},
                                           {"x", false}, {0, false}, {false, false},
                                           {Json::array(), false}}) {
        EXPECT_EQ(is_blank(c.value), c.blank) << c.value.dump();
    }
    // The first layer holds a blank "a" and the second has no "a", so asking for "a" alone finds
    // nothing. With "b" added, the number 0 in the second layer counts as a value, and one hit in
    // any layer is enough.
    Json layers = Json::array({Json{{"a", " "}}, Json{{"b", 0}}});
    EXPECT_FALSE(any_value(layers, {"a"}));
    EXPECT_TRUE(any_value(layers, {"a", "b"}));

    EXPECT_EQ(translate_option(t, "layerTypes", "Wurzellage"), "Root pass");
    EXPECT_EQ(translate_option(t, "layerTypes", "Decklage"), "Decklage");
    // A missing section behaves like a missing entry: the value itself comes back and nothing is
    // thrown.
    EXPECT_EQ(translate_option(t, "noSuchSection", "Decklage"), "Decklage");
    EXPECT_EQ(translate_option(t, "layerTypes", "  "), "");
    EXPECT_EQ(translate_weaving(t, "Pendelraupe"), "Weave");
    EXPECT_EQ(translate_weaving(t, "Strichraupe"), "Stringer");
    EXPECT_EQ(translate_weaving(t, "other"), "other");
    EXPECT_EQ(translate_weaving(t, nullptr), "");

    std::map<std::string, std::string> table{{"", "None"}, {"Glühen", "Annealing"}};
    EXPECT_EQ(get_wb_label("Glühen", table), "Annealing");
    EXPECT_EQ(get_wb_label("", table), "None");
    EXPECT_EQ(get_wb_label("Custom", table), "Custom");
    // Null never reaches the table and gives an empty text, while a text that the table does not
    // hold is returned unchanged.
    EXPECT_EQ(get_wb_label(nullptr, table), "");
}

// Five layers cover the cases: some values filled, a process without parameters, a process given
// as a number, only a weaving, and a translated direction.
TEST_F(Helpers, FurtherInfoRows) {
    Json layers = Json::parse(R"([
      {"raupe": "1", "prozess": "141", "wolframDurchmesser": "2,4", "wolframTyp": "",
       "pendelart": "Strichraupe"},
      {"raupe": "2", "prozess": "142", "pendelart": "Pendelraupe"},
      {"raupe": "3", "prozess": 135, "tropfenuebergang": "Sprühlichtbogen", "pendelart": "Pendelraupe"},
      {"raupe": "4", "prozess": "135", "pendelart": "Pendelraupe"},
      {"raupe": "5", "prozess": "311", "schweissrichtung": "Nachlinks"}
    ])");

    // Hide-empty off: every parameter of a process with parameters, blank ones included; the
    // process 142 has no parameters and is left out although it has a weaving.
    Json all = compute_further_info_rows(layers, t, false, meta);
    // Layers 1, 3 and 4 give three rows each and layer 5 gives one, ten in all. So rows 0 to 2
    // belong to layer 1, rows 3 to 5 to layer 3, rows 6 to 8 to layer 4 and row 9 to layer 5.
    ASSERT_EQ(all.size(), 3u + 3u + 3u + 1u);
    EXPECT_EQ(all[0]["param_label"], "Tungsten Ø");
    EXPECT_EQ(all[0]["param_value"], "2,4");
    EXPECT_EQ(all[0]["pendelart"], "Stringer");
    EXPECT_TRUE(all[0]["is_first"].get<bool>());
    // The first row of a layer carries the number of its rows, blank ones included. The weaving
    // also stands only there; the following rows of the same layer leave it empty, so it is not
    // printed again beside each parameter.
    EXPECT_EQ(all[0]["param_count"], 3);
    EXPECT_EQ(all[1]["param_label"], "Wolfram Typ");  // no translation: the metadata's label
    EXPECT_EQ(all[1]["param_value"], "");
    EXPECT_EQ(all[1]["pendelart"], "");
    EXPECT_FALSE(all[1]["is_first"].get<bool>());
    EXPECT_EQ(all[2]["param_label"], "Pendelbreite");
    // The number 135 and the text "135" are the same process; droplet values are translated.
    EXPECT_EQ(all[3]["lage"]["raupe"], "3");
    // Row 4 is the second parameter of layer 3, the one of type "droplet". The type selects the
    // translation table, just as "direction" does for row 9.
    EXPECT_EQ(all[4]["param_value"], "Spray arc");
    EXPECT_EQ(all[9]["param_value"], "Leftward");

    // Hide-empty on: blanks go; a layer left without parameters stays when it has a weaving,
    // with one placeholder row.
    Json shown = compute_further_info_rows(layers, t, true, meta);
    // Layer 1 keeps only the diameter, layer 3 the droplet transfer and layer 5 the direction;
    // layer 4 has no values but a weaving. Layer 2 stays out in both modes.
    ASSERT_EQ(shown.size(), 1u + 1u + 1u + 1u);
    EXPECT_EQ(shown[0]["param_count"], 1);
    EXPECT_EQ(shown[2]["lage"]["raupe"], "4");
    EXPECT_EQ(shown[2]["param_label"], "");
    EXPECT_EQ(shown[2]["param_value"], "");
    // The placeholder counts as a row, because a count of 0 would not match the one row that is
    // there to carry the weaving.
    EXPECT_EQ(shown[2]["param_count"], 1);
    EXPECT_EQ(shown[2]["pendelart"], "Weave");

    // Without a weaving such a layer disappears.
    Json bare = Json::parse(R"([{"raupe": "9", "prozess": "135"}])");
    EXPECT_TRUE(compute_further_info_rows(bare, t, true, meta).empty());
    // With hide-empty off the same layer gives all three parameters of 135 as blank rows, so its
    // disappearance above comes from the option and not from the process.
    EXPECT_EQ(compute_further_info_rows(bare, t, false, meta).size(), 3u);
}

// The compact form turns the rows around: one column per field across all layers and one row per
// layer. Columns are collected layer by layer in the order of each process's parameters.
TEST_F(Helpers, FurtherInfoCompact) {
    Json layers = Json::parse(R"([
      {"raupe": "1", "prozess": "141", "wolframDurchmesser": "2,4", "pendelBreite": "4"},
      {"prozess": "135", "kontaktrohrAbstand": "15", "pendelBreite": "6"}
    ])");
    Json c = compute_further_info_compact(layers, t, true, meta);
    // pendelBreite is shared: one column, placed and labelled at its first appearance.
    ASSERT_EQ(c["columns"].size(), 3u);
    EXPECT_EQ(c["columns"][0]["field"], "wolframDurchmesser");
    EXPECT_EQ(c["columns"][1]["field"], "pendelBreite");
    EXPECT_EQ(c["columns"][1]["label"], "Pendelbreite");
    EXPECT_EQ(c["columns"][2]["label"], "CTWD");
    // Values follow the column order, and a layer without a field gets an empty text in that
    // place, so every row is as long as the column list.
    EXPECT_EQ(c["rows"][0]["values"], Json::array({"2,4", "4", ""}));
    EXPECT_EQ(c["rows"][1]["values"], Json::array({"", "6", "15"}));
    // The second layer has no "raupe"; it becomes an empty text and not an error.
    EXPECT_EQ(c["rows"][1]["raupe"], "");
    EXPECT_FALSE(c["show_pendel"].get<bool>());  // hide-empty and no weaving anywhere
    EXPECT_TRUE(compute_further_info_compact(layers, t, false, meta)["show_pendel"].get<bool>());
    // One weaving in any layer is enough to bring the column back for the whole table, even with
    // hide-empty on.
    layers[1]["pendelart"] = "Pendelraupe";
    Json w = compute_further_info_compact(layers, t, true, meta);
    EXPECT_TRUE(w["show_pendel"].get<bool>());
    EXPECT_EQ(w["rows"][1]["pendelart"], "Weave");
}

TEST_F(Helpers, NestedCurrentRows) {
    // TIG with pulse: start, upslope, the four pulse rows, downslope, end, in this order.
    Json tig = Json::parse(R"({"prozess": "141", "startStrom": "20", "upslope": "0,5",
        "pulsStromI2": "60", "pulsBreiteI1": "40", "pulsBreiteI2": "60", "pulsFrequenz": "2",
        "downslope": "3", "endStrom": "15", "msgParam1": "x", "msgParam1Label": "L"})");
    // The MIG/MAG parameter in this layer leaves no row: 141 is not in the MSG pulse set, so
    // msgParam1 is ignored although value and label are both filled.
    EXPECT_EQ(labels_of(compute_strom_nested_rows(tig, t, meta)),
              (std::vector<std::string>{"Start", "Up", "I2", "W1", "W2", "F", "Down", "End"}));

    // Present and not empty, false or zero: the text "0" shows, the number 0 does not.
    Json zero = Json::parse(R"({"prozess": 141, "startStrom": "0", "upslope": 0, "endStrom": false,
                                "downslope": ""})");
    Json rows = compute_strom_nested_rows(zero, t, meta);
    // Of the four current fields only startStrom is left. The process is given as a number here
    // and still has to be recognised as 141.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["value"], "0");

    // MIG/MAG pulse parameters carry their own labels; an empty label or value drops the row.
    Json mag = Json::parse(R"({"prozess": "135", "startStrom": "99",
        "msgParam1": "12", "msgParam1Label": "Trim", "msgParam2": "5", "msgParam2Label": "",
        "msgParam3": 0, "msgParam3Label": "Zero", "msgParam4": "7", "msgParam4Label": "Arc"})");
    Json m = compute_strom_nested_rows(mag, t, meta);
    // msgParam2 falls out for its empty label and msgParam3 for the number 0, which leaves 1 and 4
    // in their original order. The starting current of 99 is ignored because 135 is not in the WIG
    // current set.
    EXPECT_EQ(labels_of(m), (std::vector<std::string>{"Trim", "Arc"}));
    EXPECT_EQ(m[1]["value"], "7");

    // A label is read only when its row is produced.
    DotDict sparse(Json::parse(R"({"doc": {"lagen": {"startstrom": "S"}}})"));
    // This translation knows only the start label. A layer with just a start current works, while
    // one with an end current needs the missing label and throws. Reading all labels up front
    // would make the first call fail as well.
    EXPECT_EQ(compute_strom_nested_rows(Json::parse(R"({"prozess": "141", "startStrom": "5"})"),
                                         sparse, meta).size(), 1u);
    EXPECT_THROW(compute_strom_nested_rows(Json::parse(R"({"prozess": "141", "endStrom": "5"})"),
                                            sparse, meta),
                 TranslationMissing);
}

// The number 111 matches the text "111" in the set. A layer without a process matches nothing, and
// null in place of the layer list gives false, so callers need not check for it first.
TEST_F(Helpers, AnyLayerHasProcess) {
    EXPECT_TRUE(any_lage_has_process(Json::parse(R"([{"prozess": 111}])"), meta.MANUAL_ELECTRICAL_PROCESSES));
    EXPECT_FALSE(any_lage_has_process(Json::parse(R"([{"prozess": "311"}, {}])"), meta.ELECTRICAL_PROCESSES));
    EXPECT_FALSE(any_lage_has_process(nullptr, meta.ELECTRICAL_PROCESSES));
}
