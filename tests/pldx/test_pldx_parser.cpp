// The .pldx reader: formatting helpers, each section's mapping, namespaces and the bounds that
// hostile archives meet.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/pldx/pldx_fixture.hpp"

using namespace tavrin::test::pldx;
using tavrin::pldx::PldxError;
using json = nlohmann::ordered_json;

namespace {

// The layer objects, fillers and gases of a document with these layers.
json layers(std::vector<X> layer_list) { return parse_sections({JointData({E("Layers", std::move(layer_list))})}); }
// Builds a document holding a single layer and returns that layer's record. Both lookups use at(),
// so a layer that yields no record makes the test throw instead of comparing against null. Use it
// only for layers with a Parameters element.
json one_layer(std::vector<X> params, const std::string& process, std::vector<X> groups) {
    return layers({Layer(std::move(params), process, std::move(groups))}).at("lagen").at(0);
}

// Turns an expected rejection into its message so that a test can compare the exact text. Only
// PldxError is caught: any other exception type escapes and fails the test. The metadata is the
// shipped set, so a test that alters the metadata has to call parse_pldx itself.
std::string failure(const std::string& bytes, const tavrin::pldx::PldxLimits& limits = {}) {
    try {
        tavrin::pldx::parse_pldx(bytes, "de", shipped_maps(), limits);
    } catch (const PldxError& e) {
        return e.what();
    }
    // This sentinel is no parser message, so an archive accepted by mistake shows up as a plain
    // text mismatch.
    return "(no failure)";
}

}  // namespace

TEST(PldxFormat, NumbersRangesRtfAndRescaling) {
    using tavrin::pldx::format_double;
    using tavrin::pldx::format_range;
    EXPECT_EQ(format_double(std::nullopt), "");
    EXPECT_EQ(format_double(5.0), "5");
    // The sign of negative zero must not reach a form field.
    EXPECT_EQ(format_double(-0.0), "0");
    EXPECT_EQ(format_double(2.5), "2,5");
    EXPECT_EQ(format_double(0.1), "0,1");
    // Sixteen digits are enough to read the same double back. Printing with a fixed 17 significant
    // digits would give 0,33333333333333331 instead.
    EXPECT_EQ(format_double(1.0 / 3.0), "0,3333333333333333");
    // Large values are written out in full, never in exponent notation.
    EXPECT_EQ(format_double(1e20), "100000000000000000000");
    // The number of values picks the form: none gives an empty text, one stands alone, two are
    // joined with a dash unless they are equal, and three are joined with slashes.
    EXPECT_EQ(format_range({}), "");
    EXPECT_EQ(format_range({200.5}), "200,5");
    EXPECT_EQ(format_range({100, 120}), "100 - 120");
    EXPECT_EQ(format_range({4, 4}), "4");
    EXPECT_EQ(format_range({1, 2.5, 3}), "1 / 2,5 / 3");

    using tavrin::pldx::extract_plain_from_rtf;
    // The font table group disappears together with its text, so "Arial" does not leak into the
    // result. The hex escape \'fc is expected to stay as it is written, while the closing \par
    // leaves nothing behind.
    EXPECT_EQ(extract_plain_from_rtf(R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0\fs20 Nahtvorbereitung pr\'fcfen\par})"),
              R"(Nahtvorbereitung pr\'fcfen)");
    // A single space after a control word belongs to that word. Of the two spaces after \b0 one is
    // therefore swallowed and one remains between the words.
    EXPECT_EQ(extract_plain_from_rtf(R"({\rtf1\ansi\deff0 {\colortbl;\red0\green0;}\b Wurzel\b0  schleifen})"),
              "Wurzel schleifen");
    EXPECT_EQ(extract_plain_from_rtf(R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0   })"), "");

    using tavrin::pldx::rescale_pldx_coordinate;
    using tavrin::pldx::rescale_pldx_path;
    // Coordinates are stretched around the centre 100 by 15/11. 100 stays put, 111 lies 11 away
    // and lands 15 away at 115, and 89 mirrors it at 85.
    EXPECT_EQ(rescale_pldx_coordinate(100), 100);
    EXPECT_EQ(rescale_pldx_coordinate(111), 115);
    EXPECT_EQ(rescale_pldx_coordinate(89), 85);
    // In a path each number is rescaled while letters and separators are kept: 56 is 44 left of
    // the centre, 44 * 15/11 is 60, so it becomes 40.
    EXPECT_EQ(rescale_pldx_path("M 56 100 L 144 100"), "M 40 100 L 160 100");
    // Results are cut to six decimals. -12 lies 112 below the centre, which gives 100 - 152.727273
    // = -52.727273. Neither a number glued to its command letter nor a comma as separator disturbs
    // the scan.
    EXPECT_EQ(rescale_pldx_path("M100.5,-12 Z"), "M100.681818,-52.727273 Z");
    // Only signs, digits and fractions are numbers: an exponent's letter stays a separator.
    EXPECT_EQ(rescale_pldx_path("C 1e3 .5"), "C -35e-32.272727 .-29.545455");
}

TEST(PldxHeader, TitleNumberRevisionAndDisplay) {
    // Parameter 44 carries a built-in default title here, which the expected record leaves out.
    // Parameter 46 is missing although the section has values, so the number falls back to
    // "imported". The display flag is read after trimming and without regard to case, and its
    // meaning is inverted on the way: show = false becomes hide = true.
    auto doc = parse_sections({Section("HeadData", {P(44).s("WeldingProcedureSpecification"), P(45).s("Rohrleitung DN50"),
                                                     P(47).i(3)}),
                               E("DocumentSettings", {E("Display", {T("ShowEmptyFields", " False ")})})});
    // ordered_json compares objects in insertion order, so these whole-record comparisons also fix
    // the order in which the reader writes its keys.
    EXPECT_EQ(doc, (json{{"bezeichnung", "Rohrleitung DN50"},
                         {"wps_nr", "imported"},
                         {"rev", "3"},
                         {"anzeige", {{"leereFelderAusblenden", true}}}}));

    doc = parse_sections({Section("HeadData", {P(44).s("  Schweißanweisung "), P(45).s("Designation"), P(46).s("WPS-7")}),
                          E("DocumentSettings", {E("Display", {T("ShowEmptyFields", "true")})})});
    // The title is trimmed, the default text "Designation" is dropped like the default title
    // above, and a true display flag leaves no "anzeige" object at all.
    EXPECT_EQ(doc, (json{{"titel", "Schweißanweisung"}, {"wps_nr", "WPS-7"}}));

    // No HeadData, or an empty one, yields no number at all: the endpoint takes the file name.
    EXPECT_EQ(parse_sections({}), json::object());
    EXPECT_EQ(parse_sections({E("HeadData")}), json::object());
}

TEST(PldxWeldData, CustomFieldsPlainFieldsPreparationAndSignatures) {
    // Labels and values travel separately. "City" is not copied as a label while "Werk" is,
    // parameter 56 has a label but no value and still yields its label, and parameter 49 yields
    // nothing. For parameter 63 the string 168,3 wins over the double 99.
    auto weld = Section("WeldData", {
        P(48).s("Berlin").label("City"), P(53).s("Muster GmbH").label("Werk"), P(49).label("WparNumber"),
        P(56).label("Zeichnungs-Nr."), P(51).s("135"), P(52).s("BW"), P(59).s("Grinding"), P(60).s("None"),
        P(61).d(12.0), P(63).s("168,3").d(99.0), P(64).s(" 100 °C "), P(65).s("250 °C"), P(66).s("S355J2"),
        P(67).s("P265GH")});
    // Dates are trimmed and cut to their day. Parameter 71 is not in year-month-day form and is
    // dropped, so its signature appears below without a date.
    auto foot = Section("FootData", {P(68).s("A. Koch"), P(69).dt("2021-03-04T00:00:00"), P(70).s("B. Lenz"),
                                      P(71).dt("04.03.2021"), P(73).dt(" 2022-12-01T08:30:00+01:00")});
    auto doc = parse_sections({weld, foot});
    EXPECT_EQ(doc, (json{{"ort", "Berlin"},
                         {"label_auftragnehmer", "Werk"},
                         {"auftragnehmer", "Muster GmbH"},
                         {"label_zeichnung", "Zeichnungs-Nr."},
                         {"schweissprozess", "135"},
                         {"nahtart", "BW"},
                         {"vorbereitung", "Schleifen"},
                         {"werkstoffdicke", "12"},
                         {"aussendurchmesser", "168,3"},
                         {"vorwaerm_temperatur", "100 °C"},
                         {"zwischenlagen_temperatur", "250 °C"},
                         {"grundwerkstoff_1", "S355J2"},
                         {"grundwerkstoff_2", "P265GH"},
                         {"unterschrift_erstellt", "A. Koch"},
                         {"datum_erstellt", "2021-03-04"},
                         {"unterschrift_geprueft", "B. Lenz"},
                         {"datum_freigegeben", "2022-12-01"}}));

    // Each value is fed to both preparation fields, because they differ only for "None": the
    // general field spells it out, the root field is omitted, which nullptr stands for. Sawing
    // passes through untranslated, and "fr" receives the English text.
    struct Case {
        const char* value;
        const char* lang;
        const char* vorbereitung;
        const char* wurzel;
    } cases[] = {
        {"Grinding", "en", "Grinding", "Grinding"},   {"Grinding", "de", "Schleifen", "Schleifen"},
        {"Sawing", "de", "Sawing", "Sawing"},         {"None", "fr", "Not required", nullptr},
        {"Brushing", "de", "Bürsten", "Bürsten"},     {"WaterjetCutting", "en", "Waterjet cutting", "Waterjet cutting"},
    };
    // Infinities and NaN are no readable numbers: no field can hold them.
    auto odd = parse_sections({Section("WeldData", {P(61).d("inf"), P(63).d("nan").d("7")}),
                               Section("HeadData", {P(47).i(0).add(T("int", "x")), P(46).s("N")})});
    // The first value decides. The 7 after "nan" is not used as a substitute, and the revision
    // keeps 0 although an unreadable int follows. A revision of 0 counts as a value, not as
    // missing.
    EXPECT_EQ(odd, (json{{"wps_nr", "N"}, {"rev", "0"}}));
    for (const auto& c : cases) {
        auto d = parse_sections({Section("WeldData", {P(59).s(c.value), P(60).s(c.value), P(61).d(12.5)})}, c.lang);
        EXPECT_EQ(d.value("vorbereitung", ""), c.vorbereitung) << c.value << " " << c.lang;
        // Tests for the key itself, since an empty text would be a different result from an absent
        // field.
        EXPECT_EQ(d.contains("bearbeitung_wurzellage"), c.wurzel != nullptr) << c.value;
        if (c.wurzel) {
            EXPECT_EQ(d["bearbeitung_wurzellage"], c.wurzel);
        }
        // The decimal comma does not depend on the language: 12.5 is written the same way for
        // "en", "de" and "fr".
        EXPECT_EQ(d["werkstoffdicke"], "12,5");
    }
}

TEST(PldxDocument, NamespacesAreTakenFromTheRoot) {
    auto head = Section("HeadData", {P(46).s("NS-1")});
    // Any namespace URI works when the root carries it; so does none at all.
    for (std::string ns : {"http://example.invalid/other", ""}) {
        auto bytes = archive({{"content/document.xml", document_xml({head}, ns)}});
        // Reading with a default keeps a lost number from throwing, so the failure message can
        // still name the namespace in question.
        EXPECT_EQ(parse(bytes).value("wps_nr", ""), "NS-1") << ns;
    }
    // Elements of a foreign namespace are ignored, also where a lookup would otherwise find them.
    auto foreign = Raw(R"(<f:HeadData xmlns:f="urn:foreign"><f:Parameters><f:Parameter ID="46"><f:string>F</f:string>)"
                       R"(</f:Parameter></f:Parameters></f:HeadData>)");
    // Both levels are covered: a foreign Parameter must not supply process 111, and inside a
    // proper Parameter the foreign string FW must be skipped in favour of the BW that follows it.
    auto mixed = Raw(R"(<WeldData><Parameters><x:Parameter xmlns:x="urn:x" ID="51"><string>111</string></x:Parameter>)"
                     R"(<Parameter ID="52"><x:string xmlns:x="urn:x">FW</x:string><string>BW</string></Parameter>)"
                     R"(</Parameters></WeldData>)");
    // The foreign HeadData counts as absent rather than empty of a number, so the result does not
    // even contain the "imported" fallback.
    auto doc = parse_sections({foreign, mixed});
    EXPECT_EQ(doc, (json{{"nahtart", "BW"}}));
    // A prefixed root puts the document in the prefix's namespace.
    auto prefixed = archive({{"content/document.xml",
                              R"(<p:Doc xmlns:p="urn:p" xmlns="urn:other"><p:HeadData><p:Parameters><p:Parameter ID="46">)"
                              R"(<p:string>P-1</p:string></p:Parameter></p:Parameters></p:HeadData><HeadData/></p:Doc>)"}});
    // The unprefixed HeadData sits in the default namespace urn:other, not in that of the root,
    // and so neither competes with nor hides the prefixed one.
    EXPECT_EQ(parse(prefixed), (json{{"wps_nr", "P-1"}}));
}

TEST(PldxLayers, PassesTypesPositionsAndProcess) {
    // Unlike format_range, a pass list of three gives an empty text instead of a slash-separated
    // one: only one or two numbers describe a pass or a span of passes.
    struct Case {
        std::vector<long long> passes;
        const char* raupe;
    } cases[] = {{{3, 5}, "3 - 5"}, {{4, 4}, "4"}, {{7}, "7"}, {{1, 2, 3}, ""}, {{}, ""}};
    for (const auto& c : cases) {
        P pass(84);
        // Repeated calls append further int values to the same parameter, which is how one
        // parameter carries a range.
        for (auto n : c.passes) pass.i(n);
        EXPECT_EQ(one_layer({pass}, "", {})["raupe"], c.raupe);
    }
    // The blank between the two positions is dropped from the list, and process ID 5 is translated
    // to the code 131 through the metadata.
    auto l = one_layer({P(84).i(1), P(81).s("RootPass"), P(82).s("WeavingPass"), P(83).s("PA").s(" ").s("PF")}, "5", {});
    EXPECT_EQ(l, (json{{"raupe", "1"}, {"lagenart", "Wurzellage"}, {"positionen", {"PA", "PF"}}, {"pendelart", "Pendelraupe"},
                       {"prozess", "131"}}));
    // A process ID the metadata does not know stays as it is; a value outside a table too.
    l = one_layer({P(81).s("KeyholePass")}, "77", {});
    // Unknown values are passed on instead of being blanked, so nothing from the source document
    // is lost in the import.
    EXPECT_EQ(l["prozess"], "77");
    EXPECT_EQ(l["lagenart"], "KeyholePass");
    // A process without an ID gives an empty code, never a missing one (the run table's
    // declared fields must be texts).
    EXPECT_EQ(layers({E("Layer", {Params({P(84).i(1)}), E("WeldingProcess")})})["lagen"][0]["prozess"], "");
    // A layer without Parameters yields nothing; without a process it ends after its own values.
    auto doc = layers({E("Layer", {E("WeldingProcess")}), Layer({P(84).i(2)})});
    // Just one record comes from two layers, since the first has no Parameters. The survivor has
    // no "prozess" key, in contrast to the empty text that a WeldingProcess without an ID
    // produces.
    EXPECT_EQ(doc["lagen"], json::parse(R"([{"raupe":"2","lagenart":"","positionen":[]}])"));
    EXPECT_FALSE(doc.contains("schweisszusaetze"));
}

TEST(PldxLayers, FillerElectricalAndEnergy) {
    // The brand is hidden with the spelling "True" here and "TRUE" further down, so the flag has
    // to be read without regard to case.
    auto filler = Group("FillerMetal", {P(86).s("G 42 4 M21 3Si1"), P(87).s("1,2"), P(88).s("Böhler"),
                                        P(89).s("EMK 6").hidden("True")});
    // Parameter 93 is left out on purpose, and its field must still appear as an empty text. The
    // hidden parameter 97 must leave no trace in the layer.
    auto electrical = Group("ElectricalParameters", {P(90).s("DCPositive"), P(91).d(180).d(220), P(92).d(24.5),
                                                     P(94).d(8).d(10), P(96).d(15), P(97).d(3).hidden()});
    // The last argument holds the heat input, which lies outside the filler and electrical groups
    // and is formatted as a range like the others.
    auto doc = layers({Layer({P(84).i(1)}, "8", {filler, electrical}, {P(136).d(1.1).d(1.4)})});
    EXPECT_EQ(doc["lagen"][0], json::parse(R"({"raupe":"1","lagenart":"","positionen":[],"prozess":"135",
        "streckenenergie":"1,1 - 1,4","zusatzDurchmesser":"1,2","zusatzBezeichnung":"G 42 4 M21 3Si1",
        "zusatzMarkenname":"","zusatzHersteller":"Böhler","stromart":"+DC","strom":"180 - 220","spannung":"24,5",
        "schweissgeschwindigkeit":"","drahtvorschub":"8 - 10","auslauflaenge":"15"})"));
    // The filler list repeats part of the layer's data under the pass number. The wire diameter
    // stays in the layer only.
    EXPECT_EQ(doc["schweisszusaetze"],
              json::parse(R"([{"raupe":"1","bezeichnung":"G 42 4 M21 3Si1","markenname":"","hersteller":"Böhler"}])"));

    // A hidden brand without a designation gives no filler entry; a shown brand alone does.
    EXPECT_FALSE(layers({Layer({P(84).i(1)}, "8", {Group("FillerMetal", {P(89).s("EMK 6").hidden("TRUE")})})})
                     .contains("schweisszusaetze"));
    EXPECT_EQ(layers({Layer({P(84).i(1)}, "8", {Group("FillerMetal", {P(89).s("EMK 6")})})})["schweisszusaetze"][0]["markenname"],
              "EMK 6");

    // Manual values stand in for the main group; the multi-wire group only when neither is there.
    auto manual = Group("ManualElectricalParameters", {P(90).s("AC"), P(91).d(200.5)});
    // Carries the electrode count as well as its own current, so the checks below can tell which
    // part of the group is used.
    auto multi = Group("ElectricalParametersMulti", {P(95).i(2), P(90).s("DCNegative"), P(91).d(600)});
    auto l = one_layer({}, "18", {manual, multi});
    EXPECT_EQ(l["stromart"], "AC");
    EXPECT_EQ(l["strom"], "200,5");
    // Choosing the manual group concerns current type and values only: the electrode count still
    // comes from the multi-wire group, whose 600 is ignored at the same time.
    EXPECT_EQ(l["elektrodenAnzahl"], "2");
    l = one_layer({}, "18", {multi});
    EXPECT_EQ(l["stromart"], "-DC");
    EXPECT_EQ(l["strom"], "600");
    // A value that the chosen group lacks becomes an empty text, just as with the main group.
    EXPECT_EQ(l["spannung"], "");
    // An empty group counts as missing.
    l = one_layer({}, "18", {E("ParameterGroup").attr("ID", shipped_maps().group_ids.at("ElectricalParameters")), multi});
    // The empty element bears the ID of the main group. If its mere presence counted, the fallback
    // would stop there and the current type would be lost.
    EXPECT_EQ(l["stromart"], "-DC");
}

TEST(PldxLayers, GasesAndTheirEntries) {
    // Only the group ID separates shielding gas from purging gas, as flow and times use the same
    // parameter IDs in both.
    auto gas = [](std::vector<X> p) { return Group("ShieldingGas", std::move(p)); };
    // Pre-flow without post-flow.
    auto doc = layers({Layer({P(84).i(1)}, "11", {gas({P(98).s("I1"), P(99).d(8).d(10), P(100).d(0.5)})})});
    EXPECT_EQ(doc["lagen"][0]["schutzgasBezeichnung"], "I1");
    EXPECT_EQ(doc["lagen"][0]["schutzgasDurchfluss"], "8 - 10");
    // The layer has a single flow time. It holds the pre-flow here and the post-flow further down,
    // where only that one is given, while the gas entry keeps the two apart.
    EXPECT_EQ(doc["lagen"][0]["stroemzeit"], "0,5");
    EXPECT_EQ(doc["schutzgase"], json::parse(R"([{"raupe":"1","bezeichnung":"I1","durchfluss":"8 - 10",
                                                  "vorstroem":"0,5","nachstroem":""}])"));
    // A hidden gas name contributes nothing, not even the flow.
    doc = layers({Layer({P(84).i(1)}, "11", {gas({P(98).s("I1").hidden(), P(99).d(8)})})});
    // The name decides whether the group counts at all: the flow of 8 is visible in the source and
    // still must not appear without its gas.
    EXPECT_FALSE(doc["lagen"][0].contains("schutzgasDurchfluss"));
    EXPECT_FALSE(doc.contains("schutzgase"));

    // Purging gas reads the same IDs inside its own group and joins the layer's gas entry.
    auto purge = Group("PurgingGas", {P(102).s("N2"), P(99).d(4), P(101).d(20)});
    // Parameter 99 occurs twice, as 12 for the shielding gas and 4 for the purging gas. A search
    // across the whole layer would mix them up.
    doc = layers({Layer({P(84).i(1)}, "11", {gas({P(98).s("I1"), P(99).d(12), P(101).d(5)}), purge})});
    auto l = doc["lagen"][0];
    EXPECT_EQ(l["stroemzeit"], "5");
    EXPECT_EQ(l["formierBezeichnung"], "N2");
    EXPECT_EQ(l["formierDurchfluss"], "4");
    EXPECT_EQ(l["formierStroemzeit"], "20");
    // The purging gas adds its name and flow to the entry. Its time of 20 is found in the layer
    // only.
    EXPECT_EQ(doc["schutzgase"], json::parse(R"([{"raupe":"1","bezeichnung":"I1","durchfluss":"12","vorstroem":"",
        "nachstroem":"5","wurzelschutzBezeichnung":"N2","wurzelschutz_durchfluss":"4"}])"));
    // Without a shielding gas there is no entry to join.
    doc = layers({Layer({P(84).i(1)}, "11", {purge})});
    EXPECT_EQ(doc["lagen"][0]["formierBezeichnung"], "N2");
    EXPECT_FALSE(doc.contains("schutzgase"));
}

TEST(PldxLayers, FirstLayerOfAPassKeepsItsEntries) {
    auto layer = [](int pass, const char* filler, const char* gas) {
        return Layer({P(84).i(pass)}, "8",
                     {Group("FillerMetal", {P(86).s(filler)}), Group("ShieldingGas", {P(98).s(gas)})});
    };
    // The second layer repeats pass 1 with another filler and gas. Its layer record is kept, but
    // its filler and gas entries are discarded. Pass 2 gets entries of its own even though G4Si1
    // and M21 have both occurred before.
    auto doc = layers({layer(1, "G3Si1", "M21"), layer(1, "G4Si1", "C1"), layer(2, "G4Si1", "M21")});
    EXPECT_EQ(doc["lagen"].size(), 3u);
    // The size is asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(doc["schweisszusaetze"].size(), 2u);
    EXPECT_EQ(doc["schweisszusaetze"][0]["bezeichnung"], "G3Si1");
    EXPECT_EQ(doc["schweisszusaetze"][1]["raupe"], "2");
    ASSERT_EQ(doc["schutzgase"].size(), 2u);
    EXPECT_EQ(doc["schutzgase"][0]["bezeichnung"], "M21");
}

TEST(PldxLayers, FurtherGroupsAreConfinedToTheirOwnIds) {
    // IDs are reused between groups: 112 is 8 in one group and 16 in another, and 122 is 25 to 30
    // in one and 15 in another. Each must reach its own field. Also mixed in are a hidden value
    // (107), an empty text (120), a value without a label (125) and a hidden one with a label
    // (126), none of which may yield a key.
    std::vector<X> groups = {
        Group("PlasmaGas", {P(103).s("Ar"), P(104).d(1.5), P(105).d(2.4)}),
        Group("WIGPlasmaCurrentProcess", {P(106).d(20), P(107).d(0.5).hidden(), P(108).d(2), P(109).d(15)}),
        Group("TungstenElectrode", {P(110).d(2.4), P(111).s("WL 15"), P(112).d(8)}),
        Group("PulseParameters", {P(113).d(60), P(114).d(0.1), P(115).d(0.2), P(116).d(5)}),
        Group("Drying", {P(117).d(2).d(4), P(118).d(300)}),
        Group("SAWFlux", {P(119).s("SA FB 1"), P(120).s(""), P(121).s("OP 121TT"), P(122).d(25).d(30)}),
        Group("MSGPulseParameters", {P(123).s("12").label("Korrektur"), P(124).d(1.5).label("Dynamik"),
                                     P(125).s("x"), P(126).s("y").label("Verborgen").hidden()}),
        Group("GMAWParameters", {P(122).d(15), P(127).s("SprayTransfer"), P(112).d(16)}),
        Group("GasWelding", {P(128).d(2.5), P(129).d(0.5), P(130).s("Gr. 3"), P(131).s("Right")}),
        GroupId("25", {P(132).d(6), P(133).d(1.2), P(134).d(0.1), P(135).d(0.2)}),
    };
    // Comparing the whole record catches surplus keys too, which checks of single fields would
    // miss.
    auto l = one_layer({}, "15", groups);
    json expected = json::parse(R"({"raupe":"","lagenart":"","positionen":[],"prozess":"15",
        "plasmagasBezeichnung":"Ar","plasmagasDurchfluss":"1,5","plasmaduese":"2,4",
        "startStrom":"20","downslope":"2","endStrom":"15",
        "wolframDurchmesser":"2,4","wolframTyp":"WL 15","gasduese":"8",
        "pulsStromI2":"60","pulsBreiteI1":"0,1","pulsBreiteI2":"0,2","pulsFrequenz":"5",
        "trocknungZeit":"2 - 4","trocknungTemperatur":"300",
        "pulverTyp":"SA FB 1","pulverMarkenname":"OP 121TT","sawAbstand":"25 - 30",
        "msgParam1Label":"Korrektur","msgParam1":"12","msgParam2Label":"Dynamik","msgParam2":"1,5",
        "kontaktrohrAbstand":"15","tropfenuebergang":"Sprühlichtbogen","gasdueseDurchmesser":"16",
        "sauerstoffDruck":"2,5","brenngasDruck":"0,5","brennerEinsatz":"Gr. 3","schweissrichtung":"Nachrechts",
        "pendelBreite":"6","pendelFrequenz":"1,2","verweilzeitLinks":"0,1","verweilzeitRechts":"0,2"})");
    EXPECT_EQ(l, expected);
    // Plasma gas values count only when its gas name is shown.
    l = one_layer({}, "15", {Group("PlasmaGas", {P(103).s("Ar").hidden(), P(104).d(1.5)})});
    EXPECT_FALSE(l.contains("plasmagasDurchfluss"));
}

TEST(PldxJointDrawing, DesignComponentsAndView) {
    // Gives both Y components identical contents, so a key with the c2 prefix could only come from
    // reading the wrong component. The angle is in radians, and the width is unreadable on
    // purpose.
    auto y = [](int n) {
        return E("YComponent_" + std::to_string(n), {T("Thickness", "40"), T("Face", "2"), T("TopAngle", "0.4363323"),
                                                    T("Width", "abc")});
    };
    // Two weld designs are present, and the one that comes second in the file is the one expected
    // below. IComponent_2 is empty but shares its number with a filled Y component.
    auto drawing = E("JointDrawing", {T("PreviewRotationAngle", "1.5707963"), T("PreviewScaleFactor", "1.25"),
                                      E("FilletWeldDesign", {T("JointDesignType", "FilletWeld")}),
                                      E("ButtWeldDesign", {T("JointDesignType", "ButtWeld"), T("Gap", "2"),
                                                           T("Angle", "1.0471976"), T("ASizeL", "3-4"),
                                                           T("DeltaY", "x"), y(1), E("IComponent_2", {}), y(2)})});
    // Plain auto copies the record out of the temporary document. A reference would dangle after
    // this line.
    auto cfg = parse_sections({JointData({drawing})})["joint_design_config"];
    // 1.5707963 is a little less than a quarter turn and converts to about 89.9999985 degrees, so
    // an exact 90 shows that the view rotation is rounded.
    EXPECT_EQ(cfg["rotation"], 90.0);
    EXPECT_EQ(cfg["zoom"], 1.25);
    EXPECT_EQ(cfg["mode"], "parametric");
    EXPECT_EQ(cfg["design_type"], "ButtWeld");
    EXPECT_EQ(cfg["component1_type"], "Y");
    // The kinds are tried in a fixed order: I before Y.
    EXPECT_EQ(cfg["component2_type"], "I");
    auto& p = cfg["params"];
    EXPECT_EQ(p["gap"], 2.0);
    // 1.0471976 radians are about 60.000003 degrees. Design angles keep that remainder, unlike the
    // view rotation.
    EXPECT_NEAR(p["angle"].get<double>(), 60.0, 1e-4);
    EXPECT_NE(p["angle"].get<double>(), 60.0);  // not rounded
    // This size may be free text such as "3-4", whereas the unreadable DeltaY is left out.
    EXPECT_EQ(p["a_size_l"], "3-4");
    EXPECT_FALSE(p.contains("delta_y"));
    EXPECT_EQ(p["c1_thickness"], 40.0);
    EXPECT_EQ(p["c1_face"], 2.0);
    EXPECT_NEAR(p["c1_top_angle_deg"].get<double>(), 25.0, 1e-5);
    EXPECT_FALSE(p.contains("c1_width"));
    EXPECT_FALSE(p.contains("c2_thickness"));
    // Collects the keys in stored order, since the parameters have to come out in a fixed
    // sequence: joint values first, then those of the component.
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"gap", "angle", "a_size_l", "c1_thickness", "c1_face", "c1_top_angle_deg"}));

    // Parameters without a design type are kept; nothing at all gives no record.
    cfg = parse_sections({JointData({E("JointDrawing", {E("ButtWeldDesign", {T("Gap", "1")})})})})["joint_design_config"];
    // Without a design type neither a type nor a mode is written, so the record consists of the
    // parameters alone.
    EXPECT_EQ(cfg, (json{{"params", {{"gap", 1.0}}}}));
    EXPECT_FALSE(parse_sections({JointData({E("JointDrawing", {T("PreviewRotationAngle", "n/a"), E("ButtWeldDesign", {})})})})
                     .contains("joint_design_config"));
}

TEST(PldxJointDrawing, WeldSequenceIsRescaled) {
    // Segments may lack any of their children; the second one below has nothing but an empty X
    // position.
    auto seg = [](std::vector<X> kids) { return E("WeldBuildupSegment", std::move(kids)); };
    auto drawing = E("JointDrawing", {E("WBSegments", {seg({T("Uid", "a1"), T("Path", "M 56 100 L 144 100"), T("Label", "1"),
                                                            T("LabelPosX", "111"), T("LabelPosY", "89")}),
                                                       seg({T("LabelPosX", "")})})});
    auto doc = parse_sections({JointData({drawing})});
    auto& seq = doc["weld_sequence_config"];
    // The canvas size goes along with the segments. Its half, 100, is the fixed point of the
    // rescaling.
    EXPECT_EQ(seq["pldx_canvas_size"], 200);
    ASSERT_EQ(seq["segments"].size(), 2u);
    EXPECT_EQ(seq["segments"][0],
              json::parse(R"({"uid":"a1","path":"M 40 100 L 160 100","label":"1","labelPosX":115.0,"labelPosY":85.0})"));
    // Missing texts are empty, missing or empty positions 0 before rescaling.
    auto& second = seq["segments"][1];
    EXPECT_EQ(second["uid"], "");
    EXPECT_EQ(second["path"], "");
    // The default 0 is applied first and then rescaled like a real position, giving 100 - 100 *
    // 15/11, about -36.36. A plain 0 here would mean the rescaling was skipped.
    EXPECT_NEAR(second["labelPosX"].get<double>(), 100 - 1500.0 / 11, 1e-9);
    EXPECT_NEAR(second["labelPosY"].get<double>(), 100 - 1500.0 / 11, 1e-9);
    EXPECT_FALSE(parse_sections({JointData({E("JointDrawing", {E("WBSegments", {T("Other", "x")})})})})
                     .contains("weld_sequence_config"));
    // A label position that is not a number fails the whole import.
    auto bad = pldx_file({JointData({E("JointDrawing", {E("WBSegments", {seg({T("LabelPosX", "12px")})})})})});
    // The leading 12 is not accepted as a partial number. This is stricter than the design
    // parameters, where unreadable text only drops the field.
    EXPECT_EQ(failure(bad), "LabelPosX of a weld sequence segment is not a number: '12px'");
}

TEST(PldxOtherSections, HeatTreatmentAndThermalEfficiency) {
    // The cooling rate has an empty string next to a double, and the double is used. An empty
    // string thus does not block the number, while parameter 78, with nothing but an empty string,
    // and the hidden 77 are dropped.
    auto heat = Section("HeatTreatmentData", {P(74).s("Spannungsarmglühen"), P(75).s("Induktiv"), P(76).d(100),
                                              P(77).d(580).hidden(), P(78).s(""), P(80).s("").d(50.5)});
    // Besides the ID without a process, two entries fail on their factor: 28 has a string instead
    // of a double, and 21 has a double that is no number.
    auto te = E("ThermalEfficiencySettings",
                {E("ThermalEfficiencies", {P(25).d(0.8), P(31).d(0.6), P(99).d(1.0), P(28).s("x"), P(21).d("high")})});
    auto doc = parse_sections({heat, te});
    EXPECT_EQ(doc["waermebehandlung"], (json{{"prozessart", "Spannungsarmglühen"},
                                             {"erwaermungsmethode", "Induktiv"},
                                             {"aufheizrate", "100"},
                                             {"abkuehlrate", "50,5"}}));
    // ID 25 is the process whose file ID is 5; an ID without a process is dropped.
    EXPECT_EQ(doc["thermal_efficiency"], (json{{"131", 0.8}, {"141", 0.6}}));

    auto bad = pldx_file({E("ThermalEfficiencySettings", {E("ThermalEfficiencies", {P("2x").d(0.8)})})});
    // A broken ID next to a readable factor is an error rather than a skipped entry, so a factor
    // cannot vanish silently.
    EXPECT_EQ(failure(bad), "Thermal efficiency parameter ID is not a whole number: '2x'");
    // Without a factor the ID is never read.
    EXPECT_EQ(parse(pldx_file({E("ThermalEfficiencySettings", {E("ThermalEfficiencies", {P("2x")})})})), json::object());
}

TEST(PldxContainer, LogoRemarkAndFailures) {
    auto doc_xml = document_xml({JointData({E("Remark", {T("RichXAMLText", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Wurzel \b gegenschweißen})")})})});
    auto bytes = archive({{"media/logo.gif", "GIF89a"},
                          {"content/document.xml", doc_xml},
                          {"Media/Logo_2.JPEG", std::string("\xff\xd8\xff", 3)},
                          {"media/logo.png", "PNG"}});
    auto doc = parse(bytes);
    // The GIF is passed over although it comes first, and the JPEG is taken over the later PNG.
    // Case does not matter for logo names, text may follow "logo", and the media type is jpeg for
    // the extension JPEG.
    EXPECT_EQ(doc["logo_data"], "data:image/jpeg;base64,/9j/");
    EXPECT_EQ(doc["bemerkung"], "Wurzel gegenschweißen");
    EXPECT_EQ(parse(archive({{"content/document.xml", doc_xml}, {"x/media/logo.bmp", "BM"}}))["logo_data"],
              "data:image/bmp;base64,Qk0=");

    // The bytes begin with a real zip signature, so the signature alone must not be taken as proof
    // of an archive.
    EXPECT_EQ(failure("PK\x03\x04 not really"), "File is not a zip file: Not a zip archive");
    // The document's name is matched with its case, unlike that of the logo.
    EXPECT_EQ(failure(archive({{"content/Document.xml", doc_xml}})),
              "There is no item named 'content/document.xml' in the archive");
    EXPECT_EQ(failure(archive({{"content/document.xml", "<Doc><HeadData></Doc>"}})),
              "Malformed XML in document.xml, line 1: Opening and ending tag mismatch: HeadData line 1 and Doc");
    auto empty = failure(archive({{"content/document.xml", ""}}));
    // Only the beginning is compared, because the rest of the message is the XML library's own
    // wording for empty input.
    EXPECT_EQ(empty.rfind("Malformed XML in document.xml", 0), 0u) << empty;

    // Metadata without a group the layers need fails only a document whose layers need it.
    auto maps = shipped_maps();
    // Works on a local copy of the metadata, so the other tests keep the full set.
    maps.group_ids.erase("GasWelding");
    // This layer contains no gas welding group at all. Having a process is enough to make the
    // reader look up the group IDs, and that lookup is what fails.
    auto with_process = pldx_file({JointData({E("Layers", {Layer({P(84).i(1)}, "0")})})});
    auto without = pldx_file({JointData({E("Layers", {Layer({P(84).i(1)})})})});
    EXPECT_NO_THROW(tavrin::pldx::parse_pldx(without, "de", maps));
    try {
        tavrin::pldx::parse_pldx(with_process, "de", maps);
        // Without this line the test would pass when nothing is thrown, since the comparison sits
        // in the handler.
        ADD_FAILURE() << "no failure";
    } catch (const PldxError& e) {
        EXPECT_STREQ(e.what(), "The process metadata has no parameter group 'GasWelding'");
    }
}

TEST(PldxHostile, EntitiesAreNeverDeclaredOrLoaded) {
    auto secret = std::filesystem::temp_directory_path() / "pldx-parser-secret.txt";
    // The temporary stream is closed at the end of the statement, so the marker text is on disk
    // before any document refers to it.
    std::ofstream(secret) << "CANARY-7f3a91";
    // Written as raw XML so that the entity reference reaches the parser as a reference and not as
    // escaped text.
    auto head = Section("HeadData", {Raw("<Parameter ID=\"46\"><string>&xxe;</string></Parameter>")});
    // The nested case grows from 10 characters to 100, 1000 and finally 7000, far below the size
    // bounds. Its refusal therefore rests on the declaration alone and not on the expanded size.
    struct Case {
        const char* name;
        std::string prolog;
    } cases[] = {
        {"external entity", "<!DOCTYPE d [<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\">]>"},
        {"parameter entity", "<!DOCTYPE d [<!ENTITY % p SYSTEM \"file://" + secret.string() + "\"> %p;]>"},
        {"nested expansion", "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY xxe \"&c;&c;&c;&c;&c;&c;&c;\">]>"},
        {"unparsed entity", "<!DOCTYPE d [<!NOTATION n SYSTEM \"x\"><!ENTITY xxe SYSTEM \"x\" NDATA n>]>"},
    };
    for (const auto& c : cases) {
        auto msg = failure(archive({{"content/document.xml", document_xml({head}, kNs, c.prolog)}}));
        EXPECT_EQ(msg, "document.xml declares entities, which are not allowed") << c.name;
    }
    // An external DTD is not fetched, so its entities stay undeclared.
    auto dtd = std::filesystem::temp_directory_path() / "pldx-parser-secret.dtd";
    // Puts the entity declaration in a second file, outside the document, where a check of the
    // document's own declarations would not see it.
    std::ofstream(dtd) << "<!ENTITY xxe SYSTEM \"file://" << secret.string() << "\">";
    auto with_dtd = archive({{"content/document.xml",
                              document_xml({head}, kNs, "<!DOCTYPE d SYSTEM \"file://" + dtd.string() + "\">")}});
    // Both a result and an error are acceptable here. What counts is that the marker text appears
    // in neither, so the two are gathered in one string.
    std::string outcome;
    try {
        outcome = parse(with_dtd).dump();
    } catch (const PldxError& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome.find("CANARY"), std::string::npos) << outcome;
    // A plain DOCTYPE is harmless.
    EXPECT_EQ(parse(archive({{"content/document.xml",
                              document_xml({Section("HeadData", {P(46).s("D")})}, kNs, "<!DOCTYPE d>")}}))["wps_nr"],
              "D");
    std::filesystem::remove(secret);
    std::filesystem::remove(dtd);
}

TEST(PldxHostile, SizesRatiosAndTreeShapeAreBounded) {
    tavrin::pldx::PldxLimits limits;
    // An entry that inflates past the entry bound, and one that compresses too well.
    std::string big = document_xml({T("Filler", std::string(limits.max_entry_bytes, ' '))});
    // The content alone fills the bound of 10 * 1024 * 1024 bytes, and the surrounding elements
    // push it over. Repeated blanks also compress far beyond 100 to 1, yet the size is what gets
    // reported.
    EXPECT_EQ(failure(archive({{"content/document.xml", big}})), "content/document.xml is larger than 10485760 bytes");
    // 2 MiB stay well under the entry bound, which leaves the ratio as the only reason for
    // refusal.
    std::string dense = document_xml({T("Filler", std::string(2 * 1024 * 1024, 'a'))});
    EXPECT_EQ(failure(archive({{"content/document.xml", dense}})),
              "content/document.xml is compressed more than 100 to 1");
    // The same text passes once the entry's flag is set, so neither its content nor its size was
    // the obstacle.
    EXPECT_NO_THROW(parse(archive({{"content/document.xml", dense, true}})));
    // Sizes the archive declares are not trusted: the inflated bytes are counted.
    auto lying = archive({{"content/document.xml", big}});
    // An archive states the size twice, in the central directory (PK 1 2) and in the local header
    // (PK 3 4). Both are changed so that they agree on the false value.
    for (std::string sig : {std::string("PK\x01\x02", 4), std::string("PK\x03\x04", 4)}) {
        auto at = lying.find(sig);
        ASSERT_NE(at, std::string::npos);
        // The size field starts 24 bytes into a central directory record and 22 bytes into a local
        // header. It is four bytes long with the lowest byte first, so 100 followed by three zeros
        // declares 100 bytes.
        size_t field = at + (sig[2] == 1 ? 24 : 22);  // uncompressed size
        lying[field] = 100;
        lying[field + 1] = lying[field + 2] = lying[field + 3] = 0;
    }
    auto lied = failure(lying);
    // Either the byte count or the decompression may notice the mismatch first, so both messages
    // are accepted. Success would return "(no failure)" and match neither.
    EXPECT_TRUE(lied.rfind("content/document.xml is", 0) == 0 || lied.rfind("Cannot read", 0) == 0) << lied;
    // The logo is bounded like the document.
    tavrin::pldx::PldxLimits small;
    // The lower bound lets a logo of 1001 bytes exceed it by one, while the small document still
    // fits.
    small.max_entry_bytes = 1000;
    EXPECT_EQ(failure(archive({{"content/document.xml", document_xml({})}, {"media/logo.png", std::string(1001, 'x'), true}}),
                      small),
              "media/logo.png is larger than 1000 bytes");

    std::string archive_bytes(limits.max_archive_bytes + 1, 'x');
    // The bytes are no zip file, but the size is reported, so the length is checked before the
    // archive is opened.
    EXPECT_EQ(failure(archive_bytes), "File is larger than 10485760 bytes");

    std::vector<Entry> many = {{"content/document.xml", document_xml({})}};
    // Empty entries keep the archive small, so that only their number can be the reason for
    // refusal.
    for (int i = 0; i < 10001; ++i) many.push_back({"m/" + std::to_string(i), ""});
    EXPECT_EQ(failure(archive(many)), "The archive holds more than 10000 entries");

    std::string deep;
    // A hundred levels below the root make 101, one more than allowed.
    for (int i = 0; i < 100; ++i) deep += "<a>";
    for (int i = 0; i < 100; ++i) deep += "</a>";
    EXPECT_EQ(failure(archive({{"content/document.xml", document_xml({Raw(deep)})}})),
              "document.xml nests elements deeper than 100");
    std::string wide;
    // The root counts as well, so 200000 siblings are one element too many.
    for (int i = 0; i < 200000; ++i) wide += "<a/>";
    EXPECT_EQ(failure(archive({{"content/document.xml", document_xml({Raw(wide)})}})),
              "document.xml has more than 200000 elements");
    // Just inside both bounds.
    deep = deep.substr(3, deep.size() - 7);
    // The nesting has just lost its outer pair of tags and is 99 deep, or 100 with the root. Each
    // sibling takes 4 characters, and 200000 - 1 - 99 leaves 199900 of them, so the total is
    // exactly 200000. Both bounds are thus inclusive.
    wide.resize(4 * (200000 - 1 - 99));
    EXPECT_NO_THROW(parse(archive({{"content/document.xml", document_xml({Raw(deep), Raw(wide)})}})));
}
