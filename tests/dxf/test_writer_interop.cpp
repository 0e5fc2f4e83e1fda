// Interop: the files we write open in an independent reader (ezdxf) without errors or repairs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "dxf/model/document.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The import probe and the skip message spell this path out again, so all three have to change
// together.
constexpr const char* kPython = "/usr/bin/python3";

bool ezdxf_available() {
    // A function-local static, so the interpreter starts once per process and later tests reuse
    // the answer.
    static const bool ok =
        std::system("/usr/bin/python3 -c \"import ezdxf\" >/dev/null 2>&1") == 0;
    return ok;
}

struct CheckResult {
    // Stays -1 when the pipe cannot be opened, and is set to -1 when a signal ends the checker, so
    // neither case can pass for a clean exit.
    int exit_code = -1;
    json summary;
};

CheckResult run_check(const fs::path& file) {
    const fs::path script = fs::path(TAVRIN_SOURCE_ROOT) / "tests/dxf/interop_check.py";
    // stderr is folded into the captured output, so a Python traceback shows up in the failure
    // message. It also means that stray text beside the JSON makes the parse fail.
    const std::string cmd =
        std::string(kPython) + " '" + script.string() + "' '" + file.string() + "' 2>&1";
    CheckResult r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    std::string out;
    std::array<char, 4096> buf{};
    while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    // The loop has read to end of file by now, so the checker cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // With exceptions turned off, bad output gives a discarded value. That is recorded as a
    // non-fatal failure, and the caller still gets the exit code.
    r.summary = json::parse(out, nullptr, false);
    if (r.summary.is_discarded()) ADD_FAILURE() << "checker output is not JSON:\n" << out;
    return r;
}

fs::path write(const dxf::Document& doc, const std::string& name) {
    const fs::path dir = fs::path(TAVRIN_BINARY_DIR) / "tests" / "dxf_interop";
    fs::create_directories(dir);
    const fs::path p = dir / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // checker opens the path.
    std::ofstream(p, std::ios::binary) << doc.to_dxf_string();
    return p;
}

void sketch_style(dxf::Document& doc) {
    doc.text_style("Standard").font = "Arial.ttf";
    auto& st = doc.dimstyle("Standard");
    st.set("DIMTXT", 1.5);
    st.set("DIMASZ", 3.0);
    st.set("DIMRND", 0.01);
    // 10 is not one of the DXF lineweights (9 and 13 are its neighbours). The style keeps 10 as
    // written, while drawn dimension lines are expected to carry 9.
    st.set("DIMLWE", 10);
    st.set("DIMLWD", 10);
    st.set("DIMTIH", 1);
    st.set("DIMTOH", 1);
    st.set("DIMEXO", 1.5);
    st.set("DIMEXE", 2.0);
    doc.add_layer("Geometry", 7, 60);
    doc.add_layer("Dimension", 7, 0);
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body itself.
#define REQUIRE_EZDXF()                                                                  \
    do {                                                                                 \
        if (!ezdxf_available())                                                          \
            GTEST_SKIP() << "ezdxf is not importable by /usr/bin/python3: interop check " \
                            "skipped (install python3-ezdxf)";                           \
    } while (0)

// The order of the add calls matters here: the expected type list and the numeric indexes into the
// model space below both follow it. A new entity belongs at the end, or the indexes must be
// shifted.
TEST(DxfInterop, EveryEntityKindOpensWithoutRepair) {
    REQUIRE_EZDXF();
    dxf::Document doc;
    sketch_style(doc);
    doc.add_linetype("Dashed", {0.0, 2.0, -1.0, 1.0, -1.0});
    auto& inner = doc.new_block("Inner", {1, 1});
    inner.add_circle({1, 1}, 0.5);
    auto& outer = doc.new_block("Outer");
    outer.add_blockref("Inner", {2, 0}, 2.0, 2.0, 30.0);
    outer.add_text("1", {0, 0}, 5.0, 0.0, dxf::TextAlign::MiddleCenter);

    auto& msp = doc.modelspace();
    auto& line = msp.add_line({0, 0}, {10, 0});
    line.layer = "Geometry";
    auto& dashed = msp.add_line({0, 0}, {-50, 0});
    dashed.linetype = "Dashed";
    dashed.lineweight = 10;
    msp.add_arc({0, 0}, 5, 225, 270);
    msp.add_circle({3, 3}, 1);
    // The fifth vertex value is the bulge, tan(angle / 4): 0.41421356 is tan(22.5°), a quarter
    // circle. From (-4,-2) to (-2,0) that gives radius 2. The negative one turns the other way,
    // from (0,0) to (-4,-4), with radius 4.
    msp.add_lwpolyline({{-14, -2}, {-4, -2, 0, 0, 0.41421356}, {-2, 0}, {0, 0, 0, 0, -0.41421356},
                        {-4, -4}},
                       false)
        .layer = "Geometry";
    msp.add_lwpolyline({{-25, 0}, {25, 0}, {25, -10}, {-25, -10}, {-25, 0}}, true);
    // Non-ASCII characters on purpose: the reader must give back the same text, which tests the
    // encoding of the written file.
    msp.add_text("Ümlaut 5°", {1, 1}, 2.5, 15.0);
    msp.add_mtext("a5.0", {-10, 5}, 1.5, dxf::MTextAttach::TopRight);
    msp.add_leader({{-4, 2}, {-6, 4}, {-10, 4}});
    msp.add_blockref("Outer", {0, 0});
    msp.add_solid({0, 0}, {1, 0}, {0, 1}, {1, 1});
    msp.add_point({7, 7});
    dxf::Ellipse el;
    el.center = {5, 5};
    el.major_axis = {3, 0};
    el.ratio = 0.5;
    msp.add(el);
    dxf::Spline sp;
    sp.control_points = {{0, 0}, {1, 2}, {3, 2}, {4, 0}};
    msp.add(sp);
    dxf::Polyline pl;
    pl.vertices = {{0, 0}, {1, 0, 0, 0, 0.5}, {1, 1}};
    pl.closed = true;
    msp.add(pl);
    dxf::Hatch hatch;
    hatch.paths.push_back({{{0, 0}, {2, 0}, {2, 2, 0, 0, 0.3}}, true});
    msp.add(hatch);

    const auto r = run_check(write(doc, "entities.dxf"));
    // Fatal, because the lookups below use operator[] on a const json, which must not be asked for
    // a missing key.
    ASSERT_EQ(r.exit_code, 0) << r.summary.dump(2);
    const json& s = r.summary;
    EXPECT_EQ(s["dxfversion"], "AC1024");
    EXPECT_EQ(s["header"]["$INSUNITS"], 4);
    EXPECT_EQ(s["layers"]["Geometry"]["lineweight"], 60);
    EXPECT_EQ(s["styles"]["Standard"], "Arial.ttf");
    EXPECT_EQ(s["dimstyle"]["DIMTXT"], 1.5);
    EXPECT_EQ(s["dimstyle"]["DIMEXE"], 2.0);
    EXPECT_EQ(s["dimstyle"]["DIMLWD"], 10);
    EXPECT_EQ(s["layouts"], json::array({"Layout1", "Model"}));

    std::vector<std::string> types;
    for (const auto& e : s["modelspace"]) types.push_back(e["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"LINE", "LINE", "ARC", "CIRCLE", "LWPOLYLINE",
                                               "LWPOLYLINE", "TEXT", "MTEXT", "LEADER", "INSERT",
                                               "SOLID", "POINT", "ELLIPSE", "SPLINE", "POLYLINE",
                                               "HATCH"}));
    const json& flange = s["modelspace"][4];
    EXPECT_EQ(flange["layer"], "Geometry");
    // The checker lists a point as x, y, bulge, so index 2 here is the fifth value of the vertex
    // added above.
    EXPECT_NEAR(flange["points"][1][2].get<double>(), 0.41421356, 1e-9);
    EXPECT_NEAR(flange["points"][3][2].get<double>(), -0.41421356, 1e-9);
    EXPECT_TRUE(s["modelspace"][5]["closed"].get<bool>());
    EXPECT_EQ(s["modelspace"][1]["linetype"], "Dashed");
    EXPECT_EQ(s["modelspace"][6]["text"], "Ümlaut 5°");
    // 3 is the DXF attachment code for top right.
    EXPECT_EQ(s["modelspace"][7]["attachment_point"], 3);
    EXPECT_EQ(s["blocks"]["Outer"][0]["name"], "Inner");
}

TEST(DxfInterop, EachDimensionKindOpensWithItsBlock) {
    REQUIRE_EZDXF();
    dxf::Document doc;
    sketch_style(doc);
    auto& blk = doc.new_block("YComponent1");
    blk.add_lwpolyline({{-30, 20}, {0, 20}, {0, -20}, {-30, -20}}).layer = "Geometry";
    // Both points have x = -27 and their y runs from 20 to -20, hence the measurement of 40
    // expected at the end.
    auto thickness = blk.add_aligned_dim({-27, 20}, {-27, -20}, 0);
    thickness.render();
    thickness.entity().layer = "Dimension";
    doc.modelspace().add_blockref("YComponent1", {0, 0});

    auto& msp = doc.modelspace();
    // The points are 2 apart, but the explicit text replaces the measured value.
    auto gap = msp.add_aligned_dim({-1, 0}, {1, 0}, -26, {.text = "2-4"});
    // Seen from the origin, (0,1) lies at 90° and (-1,1) at 135°, which gives the expected 45°.
    // The override differs from the 1.5 in the style, so the check can tell which of the two was
    // written.
    auto angle = msp.add_angular_dim_3p({0, 0}, {0, 1}, {-1, 1}, {-4.6194, 11.0866},
                                        {.overrides = {{"DIMEXO", 2.0}}});
    auto radius = msp.add_radius_dim({-7, 0}, 5, 247.5);
    // Pointers, so that the dimensions themselves are rendered and put on the layer, not copies of
    // them.
    for (auto* d : {&gap, &angle, &radius}) {
        d->render();
        d->entity().layer = "Dimension";
    }

    const auto r = run_check(write(doc, "dimensions.dxf"));
    ASSERT_EQ(r.exit_code, 0) << r.summary.dump(2);
    const json& dims = r.summary["dimensions"];
    ASSERT_EQ(dims.size(), 4u);

    auto texts_of = [](const json& dim) {
        std::vector<std::string> t;
        for (const auto& e : dim["block_entities"])
            if (e["type"] == "MTEXT") t.push_back(e["text"]);
        return t;
    };
    auto count = [](const json& dim, const char* type) {
        int n = 0;
        for (const auto& e : dim["block_entities"]) n += e["type"] == type;
        return n;
    };
    // Model-space dimensions come first, then the one inside the component block.
    const json& g = dims[0];
    // DXF dimension kinds: 1 is aligned, 5 is angular by three points and 4 is radius.
    EXPECT_EQ(g["dimtype"], 1);
    EXPECT_EQ(g["layer"], "Dimension");
    EXPECT_EQ(g["dimstyle"], "Standard");
    EXPECT_EQ(g["text"], "2-4");
    EXPECT_EQ(texts_of(g), std::vector<std::string>{"2-4"});
    EXPECT_EQ(count(g, "SOLID"), 2);
    EXPECT_EQ(count(g, "LINE"), 3);

    const json& a = dims[1];
    EXPECT_EQ(a["dimtype"], 5);
    EXPECT_EQ(texts_of(a), std::vector<std::string>{"45°"});
    // Overrides are keyed by DXF group code, and 42 is DIMEXO.
    EXPECT_EQ(a["overrides"]["42"], 2.0);
    EXPECT_EQ(count(a, "ARC"), 1);
    EXPECT_EQ(count(a, "SOLID"), 2);

    const json& rd = dims[2];
    EXPECT_EQ(rd["dimtype"], 4);
    EXPECT_EQ(texts_of(rd), std::vector<std::string>{"R5"});
    EXPECT_EQ(count(rd, "SOLID"), 1);

    const json& t = dims[3];
    EXPECT_EQ(t["owner"], "YComponent1");
    EXPECT_EQ(texts_of(t), std::vector<std::string>{"40"});
    EXPECT_DOUBLE_EQ(t["measurement"].get<double>(), 40.0);
    for (const auto& e : t["block_entities"]) {
        if (e["type"] == "LINE") {
            EXPECT_EQ(e["lineweight"], 9);  // DIMLWD 10 -> the nearest valid lineweight
        }
    }
}

// Counterpart to the tests above: their exit code 0 means something only if the checker refuses a
// file that is really broken.
TEST(DxfInterop, CheckerRejectsDuplicateHandles) {
    REQUIRE_EZDXF();
    dxf::Document doc;
    doc.modelspace().add_line({0, 0}, {1, 0});
    doc.modelspace().add_line({0, 0}, {0, 1});
    std::string text = doc.to_dxf_string();
    // Give the second LINE the first one's handle.
    const auto first = text.find("LINE\n  5\n");
    const auto second = text.find("LINE\n  5\n", first + 1);
    // Covers a missing first match too: npos + 1 wraps to 0, so the second search scans the whole
    // text and also finds nothing.
    ASSERT_NE(second, std::string::npos);
    // 9 is the length of the search pattern, so the handle runs from there to the next newline.
    // Both ends of the second handle are found before the replace, as the two handles may differ
    // in length.
    const auto h1 = text.substr(first + 9, text.find('\n', first + 9) - first - 9);
    const auto h2_end = text.find('\n', second + 9);
    text.replace(second + 9, h2_end - second - 9, h1);
    const fs::path p = fs::path(TAVRIN_BINARY_DIR) / "tests" / "dxf_interop" / "broken.dxf";
    // This test edits the text and so bypasses write(); it must create the directory itself in
    // case it runs first or alone.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    const auto r = run_check(p);
    EXPECT_NE(r.exit_code, 0);
    // The default is true, so a summary without the key fails the test instead of passing
    // unnoticed.
    EXPECT_FALSE(r.summary.value("ok", true));
}

}  // namespace
