// Every design with every accepted component combination, with and without dimensions, is
// opened by an independent DXF reader (ezdxf through tests/dxf/interop_check.py): it must need
// no repair, and its blocks and entities must be the ones the engine's model describes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "joint_design_engine/engine.hpp"

namespace tavrin::joint {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The availability probe and the check itself both use this interpreter, so ezdxf must be
// importable by it, not by some other Python on the path.
constexpr const char* kPython = "/usr/bin/python3";

// Returns the command's standard output; standard error is not captured. The status is the raw
// value from pclose, so 0 means a clean exit but other values are not plain exit codes: on Linux,
// exit code 1 arrives as 256. A failed popen gives -1 and an empty string.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    // The pipe is read to its end before pclose, because closing it earlier would cut off a child
    // that is still writing.
    std::array<char, 8192> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    *status = ::pclose(p);
    return out;
}

// The static local starts Python once per process and later cases reuse the answer. A probe that
// cannot be started counts as unavailable as well.
bool ezdxf_available() {
    static const bool available = [] {
        int status = 0;
        run(std::string(kPython) + " -c 'import ezdxf' 2>/dev/null", &status);
        return status == 0;
    }();
    return available;
}

// The name serves both as the gtest parameter name and as the DXF file name, so it must be unique
// and hold only letters, digits and underscores.
struct Case {
    DesignType design;
    ComponentPair types;
    bool dimensions;
    std::string name;
};

// Parameters that give every design its design-level dimensions (and the fillet its labels).
ParamMap params_for(DesignType d) {
    switch (d) {
        case DesignType::BUTT_WELD: return {{"gap", 2.0}, {"delta_y", 1.0}};
        // One size is a number and the other is text, so the design has to accept both forms.
        case DesignType::FILLET_WELD: return {{"gap", 1.0}, {"a_size_l", 4.0}, {"a_size_r", std::string("5")}};
        case DesignType::CORNER_WELD: return {};
        case DesignType::OVERLAP_WELD: return {{"gap", 1.0}};
        case DesignType::FLANGED_WELD: return {{"gap", 2.0}};
    }
    return {};
}

// The pairs come from each design's own possible_combinations, so a newly accepted pair is tested
// without a change here.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (DesignType d : ALL_DESIGN_TYPES)
        for (const auto& pair : create_design(d)->possible_combinations())
            for (bool dims : {true, false})
                cases.push_back({d, pair, dims,
                                 std::string(to_string(d)) + "_" + std::string(to_string(pair.first)) + "_" +
                                     std::string(to_string(pair.second)) + (dims ? "_dims" : "_plain")});
    return cases;
}

// Maps a model dimension to its DXF type number: 5 is a three-point angular dimension, 4 a radius,
// and the remaining kinds are expected as 1, aligned.
int dxf_dimtype(const Dimension& d) {
    if (std::holds_alternative<AngularDimension>(d)) return 5;
    if (std::holds_alternative<ArcRadiusDimension>(d)) return 4;
    return 1;
}

std::map<std::string, int> type_counts(const json& entities) {
    std::map<std::string, int> counts;
    for (const auto& e : entities) ++counts[e["type"].get<std::string>()];
    return counts;
}

class JointInterop : public ::testing::TestWithParam<Case> {};

TEST_P(JointInterop, IndependentReaderAgrees) {
    if (!ezdxf_available()) GTEST_SKIP() << "ezdxf is not importable by " << kPython << ": DXF interop not checked";
    const Case& c = GetParam();
    const fs::path script = fs::path(TAVRIN_SOURCE_ROOT) / "tests/dxf/interop_check.py";
    // A missing ezdxf skips the case, but a missing script fails it.
    ASSERT_TRUE(fs::exists(script)) << script;

    auto design = create_configured_design(c.design, c.types.first, c.types.second, params_for(c.design));
    const dxf::Document doc = create_dxf_document(*design, c.dimensions);
    const double f = font_size_factor(design->compute_bounding_box());

    // The process id keeps test processes running in parallel out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("tavrin_joint_interop_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / (c.name + ".dxf");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(file, std::ios::binary) << doc.to_dxf_string();

    int status = 0;
    const std::string out = run(std::string(kPython) + " " + script.string() + " " + file.string(), &status);
    // Cleanup comes before the assertions, so a failing case leaves no file behind. The directory
    // can go because this was its only file.
    fs::remove(file);
    fs::remove(dir);
    // With exceptions off, output that is not JSON gives a discarded value, and the next assertion
    // can show the raw text.
    const json s = json::parse(out, nullptr, false);
    ASSERT_FALSE(s.is_discarded()) << out;
    EXPECT_EQ(status, 0) << out.substr(0, 2000);
    ASSERT_TRUE(s.value("ok", false)) << "recover: " << s["recover"].dump() << " audit: " << s["audit"].dump()
                                      << " handles: " << s["handles"].dump();
    EXPECT_EQ(s["dxfversion"], "AC1024");

    // Tables and styles.
    EXPECT_EQ(s["styles"]["Standard"], "Arial.ttf");
    EXPECT_EQ(s["layers"]["Geometry"], (json{{"color", 7}, {"lineweight", 50}}));
    EXPECT_EQ(s["layers"]["Dimension"], (json{{"color", 7}, {"lineweight", 0}}));
    // The style sizes scale with the drawing: a factor of 2 would give a text height of 3, arrows
    // of 6 and an extension of 4.
    EXPECT_NEAR(s["dimstyle"]["DIMTXT"].get<double>(), 1.5 * f, 1e-9);
    EXPECT_NEAR(s["dimstyle"]["DIMASZ"].get<double>(), 3.0 * f, 1e-9);
    EXPECT_NEAR(s["dimstyle"]["DIMEXE"].get<double>(), 2.0 * f, 1e-9);

    // Model space: one INSERT per placed component, then the design's dimensions and labels.
    design->set_component_transformations();
    // Both lists keep their order, so the comparison also checks that component 1 is inserted
    // before component 2. An absent component adds no expected insert.
    std::vector<std::string> inserts_expected, inserts_seen;
    std::vector<ComponentBase> placed;
    for (const auto& rc : {design->result_component1(), design->result_component2()})
        if (rc) {
            inserts_expected.push_back(rc->block_name());
            placed.push_back(*rc);
        }
    for (const auto& e : s["modelspace"])
        if (e["type"] == "INSERT") inserts_seen.push_back(e["name"]);
    EXPECT_EQ(inserts_seen, inserts_expected);

    auto msp = type_counts(s["modelspace"]);
    std::size_t labels = 0;
    if (auto* fillet = dynamic_cast<FilletWeldDesign*>(design.get()); fillet && c.dimensions)
        labels = fillet->a_size_labels(f).size();
    // Indexing the map yields 0 for a type that never occurred, so the plain cases need no special
    // handling.
    EXPECT_EQ(msp["DIMENSION"], c.dimensions ? static_cast<int>(design->dimensions.size()) : 0);
    EXPECT_EQ(msp["MTEXT"], static_cast<int>(labels));
    EXPECT_EQ(msp["LEADER"], static_cast<int>(labels));
    if (c.dimensions) {
        EXPECT_GE(design->dimensions.size(), 1u) << "every case should show a design dimension";
    }

    // Component blocks: outline, centre line, dimensions in the model's order, the number label.
    bool any_dashed = false;
    for (const auto& rc : placed) {
        SCOPED_TRACE(rc.block_name());
        // This has to stop the test before the lookup below, as indexing a const json object
        // requires the key to exist.
        ASSERT_TRUE(s["blocks"].contains(rc.block_name()));
        const json& block = s["blocks"][rc.block_name()];
        std::vector<int> dimtypes_expected, dimtypes_seen;
        if (c.dimensions)
            for (const auto& d : rc.dimensions()) dimtypes_expected.push_back(dxf_dimtype(d));
        std::vector<std::size_t> polyline_sizes;
        int dashed = 0;
        for (const auto& seg : rc.segments()) {
            if (const auto* pl = std::get_if<PolyLine>(&seg)) polyline_sizes.push_back(pl->vertices.size());
            if (std::holds_alternative<OrientationLine>(seg)) ++dashed;
        }
        any_dashed = any_dashed || dashed > 0;
        // Unlike the dimension types, the outline sizes are not sorted before comparison, so
        // polylines must appear in the order of the model's segments.
        std::vector<std::size_t> polyline_seen;
        int dashed_seen = 0, texts = 0;
        for (const auto& e : block) {
            const std::string type = e["type"];
            if (type == "LWPOLYLINE") {
                polyline_seen.push_back(e["points"].size());
                EXPECT_EQ(e["layer"], "Geometry");
            } else if (type == "LINE") {
                EXPECT_EQ(e["linetype"], "Dashed");
                EXPECT_EQ(e["lineweight"], 25);  // thin, as the dimensions
                EXPECT_EQ(e["layer"], "Geometry");
                ++dashed_seen;
            } else if (type == "DIMENSION") {
                // The low three bits hold the dimension type and higher bits are flags: 165 & 7 =
                // 5, for example.
                dimtypes_seen.push_back(e["dimtype"].get<int>() & 7);
                EXPECT_EQ(e["layer"], "Dimension");
            } else if (type == "TEXT") {
                ++texts;
                EXPECT_EQ(e["text"], std::to_string(rc.number()));
                EXPECT_NEAR(e["height"].get<double>(), 5.0 * f, 1e-9);
            } else {
                // Any other entity kind fails the case, so a block that gains a new kind needs a
                // branch here.
                ADD_FAILURE() << "unexpected " << type;
            }
        }
        EXPECT_EQ(polyline_seen, polyline_sizes);
        EXPECT_EQ(dashed_seen, dashed);
        // The number label is expected once per block, with or without dimensions.
        EXPECT_EQ(texts, 1);
        // The layout writes thickness dimensions first; the kinds must all be there.
        std::sort(dimtypes_seen.begin(), dimtypes_seen.end());
        std::sort(dimtypes_expected.begin(), dimtypes_expected.end());
        EXPECT_EQ(dimtypes_seen, dimtypes_expected);
    }
    // Linetypes belong to the document, so one dashed segment in either component is enough to
    // require the table entry.
    if (any_dashed) {
        EXPECT_NE(std::find(s["linetypes"].begin(), s["linetypes"].end(), "Dashed"), s["linetypes"].end());
    }

    // Every dimension has its rendered block with lines and a text.
    for (const auto& d : s["dimensions"]) {
        const auto counts = type_counts(d["block_entities"]);
        // On a map, count is 0 or 1 per key: this tests that a kind is present, not how many there
        // are.
        EXPECT_GT(counts.count("LINE") + counts.count("ARC"), 0u) << d.dump();
        EXPECT_GT(counts.count("MTEXT") + counts.count("TEXT"), 0u) << d.dump();
        EXPECT_EQ(d["dimstyle"], "Standard");
    }
}

// gtest calls all_cases() while registering tests, before any test body runs.
INSTANTIATE_TEST_SUITE_P(AllCombinations, JointInterop, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::joint
