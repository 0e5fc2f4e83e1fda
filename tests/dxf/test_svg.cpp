// SVG rendering of layouts: page fit and y flip, style classes (C2/C3 exactly on dimensions),
// line widths and colours, arcs, bulges, texts, nested references and hostile drawings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "dxf/model/document.hpp"
#include "dxf/render/font.hpp"
#include "dxf/io/reader.hpp"
#include "dxf/render/svg.hpp"

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_FIXTURES) + "/dxf/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string viewbox(const std::string& svg) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"([^\"]*)\"")));
    return m[1];
}

std::vector<double> viewbox_numbers(const std::string& svg) {
    std::istringstream in(viewbox(svg));
    std::vector<double> v;
    double d;
    while (in >> d) v.push_back(d);
    return v;
}

// All elements (tag text) whose class is `cls`.
std::vector<std::string> elements_of(const std::string& svg, const std::string& cls) {
    std::vector<std::string> out;
    std::regex re("<[a-z]+ class=\"" + cls + "\"[^>]*/>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// What the PDF export does with a custom drawing's markup: drop the dimension paths.
std::string strip_dimensions(const std::string& svg) {
    return std::regex_replace(svg, std::regex("<path [^>]*class=\"C[23]\"[^>]*/>"), "");
}

class DxfSvg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    }
};

TEST_F(DxfSvg, PageFitsTheExtentsWithTheYAxisFlipped) {
    dxf::Document doc;
    doc.modelspace().add_line({0, 0}, {100, 50});
    const std::string svg = dxf::svg::render_modelspace(doc);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"50mm\" viewBox=\"0 -50 100 50\">", 0), 0u)
        << svg;
    // The background comes first and covers the page.
    EXPECT_NE(svg.find("><rect class=\"C1\" x=\"0\" y=\"-50\" width=\"100\" height=\"50\" fill=\"#FFFFFF\"/><path"),
              std::string::npos);
    EXPECT_NE(svg.find("d=\"M0 0l100-50\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<?xml"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
}

TEST_F(DxfSvg, StrokeWidthAndColourResolution) {
    dxf::Document doc;
    doc.add_layer("Geometry", 7, 60);
    doc.add_layer("Red", 1, dxf::kLineweightDefault);
    auto& ms = doc.modelspace();
    struct Case {
        const char* layer;
        int color;
        int lineweight;
        const char* stroke;
        const char* width;
    };
    const Case cases[] = {
        {"Geometry", dxf::kColorByLayer, dxf::kLineweightByLayer, "#000", ".6"},  // ACI 7 is black
        {"Geometry", 3, 35, "#0F0", ".35"},                                       // entity wins
        {"Red", dxf::kColorByLayer, dxf::kLineweightByLayer, "#F00", ".25"},      // default weight
        {"Missing", dxf::kColorByLayer, dxf::kLineweightDefault, "#000", ".25"},
    };
    double y = 0;
    for (const auto& c : cases) {
        auto& e = ms.add_line({0, y}, {10, y});
        e.layer = c.layer;
        e.color = c.color;
        e.lineweight = c.lineweight;
        y += 1;
    }
    const std::string svg = dxf::svg::render_modelspace(doc);
    std::regex path_re("<path class=\"C\\d+\" d=\"[^\"]*\" fill=\"none\" stroke=\"([^\"]+)\" stroke-width=\"([^\"]+)\"");
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path_re); it != std::sregex_iterator(); ++it)
        seen.emplace_back((*it)[1], (*it)[2]);
    ASSERT_EQ(seen.size(), 4u) << svg;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].first, cases[i].stroke) << i;
        EXPECT_EQ(seen[i].second, cases[i].width) << i;
    }
}

// With a print size, lineweights are millimetres on a page whose larger side has that length:
// the same share of the picture whether the drawing is 3 or 300 units across.
TEST_F(DxfSvg, LineweightsFollowThePictureAtAPrintSize) {
    for (double size : {3.0, 300.0}) {
        dxf::Document doc;
        doc.add_layer("Thick", 7, 50);
        auto& thick = doc.modelspace().add_line({0, 0}, {size, 0});
        thick.layer = "Thick";
        doc.modelspace().add_line({0, size / 2}, {size, size / 2}).lineweight = 25;
        dxf::svg::RenderOptions options;
        options.print_size = 100.0;
        const std::string svg = dxf::svg::render_modelspace(doc, options);
        std::regex width_re("stroke-width=\"([^\"]+)\"");
        std::vector<double> widths;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), width_re); it != std::sregex_iterator(); ++it)
            widths.push_back(std::stod((*it)[1]));
        ASSERT_EQ(widths.size(), 2u) << svg;
        EXPECT_NEAR(widths[0], 0.50 * size / 100.0, 1e-3 * size) << svg;
        EXPECT_NEAR(widths[1], 0.25 * size / 100.0, 1e-3 * size) << svg;
    }
}

TEST_F(DxfSvg, DimensionElementsAloneCarryC2AndC3) {
    // Geometry that encloses the dimension, so that removing the dimension keeps the page.
    auto build = [](bool with_dimension) {
        dxf::Document doc;
        doc.add_layer("Geometry", 7, 60);
        doc.add_layer("Dimension", 7, 0);
        auto& part = doc.new_block("Part");
        part.add_lwpolyline({{-10, -10}, {60, -10}, {60, 40}, {-10, 40}}, true).layer = "Geometry";
        part.add_text("1", {5, 30}, 5.0).layer = "Geometry";
        part.add_solid({0, 0}, {1, 0}, {0, 1}, {0, 1});  // a filled shape that is no arrow
        if (with_dimension) {
            auto d = part.add_aligned_dim({0, 0}, {50, 0}, 8.0);
            d.render();
            d.entity().layer = "Dimension";
        }
        doc.modelspace().add_blockref("Part", {0, 0});
        // Drawn in its own colour: consecutive drawing in one style shares a path element, and
        // this keeps the element boundaries equal with and without the dimensions between.
        doc.modelspace().add_text("note", {0, 35}, 2.0).color = 1;
        if (with_dimension) {
            auto d2 = doc.modelspace().add_radius_dim({20, 20}, 5.0, 45.0);
            d2.render();
            d2.entity().layer = "Dimension";
        }
        return doc;
    };
    const std::string with = dxf::svg::render_modelspace(build(true));
    const std::string without = dxf::svg::render_modelspace(build(false));
    EXPECT_FALSE(elements_of(with, "C2").empty()) << with;  // the measured texts
    EXPECT_FALSE(elements_of(with, "C3").empty());          // lines and arrows
    // Arrows are filled C3 paths, dimension lines stroked ones.
    bool filled = false, stroked = false;
    for (const auto& e : elements_of(with, "C3")) {
        filled |= e.find("fill=\"#000\"") != std::string::npos;
        stroked |= e.find("fill=\"none\"") != std::string::npos;
    }
    EXPECT_TRUE(filled && stroked);
    EXPECT_TRUE(elements_of(without, "C2").empty());
    EXPECT_TRUE(elements_of(without, "C3").empty());
    EXPECT_EQ(strip_dimensions(with), without);
}

TEST_F(DxfSvg, ArcExtentsIncludeTheCirclesExtremes) {
    struct Case {
        double start, end;
        const char* viewbox;
    };
    const Case cases[] = {
        {0, 90, "0 -10 10 10"},
        {45, 135, "-7.07 -10 14.14 2.93"},  // passes the top of the circle
        {270, 90, "0 -10 10 20"},              // crosses 0 degrees
        {0, 360, "-10 -10 20 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewbox);
        dxf::Document doc;
        doc.modelspace().add_arc({0, 0}, 10.0, c.start, c.end);
        EXPECT_EQ(viewbox(dxf::svg::render_modelspace(doc)), c.viewbox);
    }
}

TEST_F(DxfSvg, BulgesBendToTheirSide) {
    struct Case {
        double bulge;
        const char* viewbox;
        const char* arc;  // SVG arc command: sweep flag and end point
    };
    // From (0,0) to (10,0): a positive bulge turns counter-clockwise, i.e. below the chord.
    const Case cases[] = {
        {1.0, "0 0 10 5", "a5 5 0 0 0 10 0"},
        {-1.0, "0 -5 10 5", "a5 5 0 0 1 10 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bulge);
        dxf::Document doc;
        doc.modelspace().add_lwpolyline({{0, 0, 0, 0, c.bulge}, {10, 0}});
        const std::string svg = dxf::svg::render_modelspace(doc);
        EXPECT_EQ(viewbox(svg), c.viewbox);
        EXPECT_NE(svg.find(c.arc), std::string::npos) << svg;
    }
}

TEST_F(DxfSvg, TextIsDrawnAsGlyphOutlinesAtItsAlignment) {
    // "H": its top is the cap height, so the text height is exactly the drawn height. DejaVu
    // Sans metrics in font units (cap height 1493): advance 1540, left bearing 201, ink width
    // 1138, descender 483.
    const double H = 10.0;
    const double adv = 1540.0 / 1493 * H, lsb = 201.0 / 1493 * H, ink = 1138.0 / 1493 * H,
                 desc = 483.0 / 1493 * H;
    struct Case {
        dxf::TextAlign align;
        double rotation;
        double cx, cy;  // expected centre of the drawn box relative to the anchor
        double w, h;    // expected size, 0 = not checked
    };
    const Case cases[] = {
        {dxf::TextAlign::MiddleCenter, 0, 0, 0, ink, H},
        {dxf::TextAlign::TopLeft, 0, lsb + ink / 2, -H / 2, ink, H},
        {dxf::TextAlign::BottomRight, 0, -adv + lsb + ink / 2, H / 2 + desc, ink, H},  // bottom = descender
        {dxf::TextAlign::Left, 90, -H / 2, lsb + ink / 2, H, ink},                      // rotated: stands up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        dxf::Document doc;
        doc.modelspace().add_text("H", {100, 200}, H, c.rotation, c.align);
        const std::string svg = dxf::svg::render_modelspace(doc);
        auto vb = viewbox_numbers(svg);
        ASSERT_EQ(vb.size(), 4u);
        const double cx = vb[0] + vb[2] / 2 - 100, cy = -(vb[1] + vb[3] / 2) - 200;
        EXPECT_NEAR(cx, c.cx, 0.02) << svg.substr(0, 200);
        EXPECT_NEAR(cy, c.cy, 0.02);
        EXPECT_NEAR(vb[2], c.w, 0.02);
        EXPECT_NEAR(vb[3], c.h, 0.02);
        auto paths = elements_of(svg, "C4");
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_NE(paths[0].find("fill=\"#000\""), std::string::npos);
        EXPECT_EQ(paths[0].find("stroke"), std::string::npos);
    }
}

TEST_F(DxfSvg, MtextLinesStackDownFromTheTop) {
    dxf::Document doc;
    doc.modelspace().add_mtext("H\\P{\\fArial;H}", {0, 0}, 3.0, dxf::MTextAttach::TopLeft);
    auto vb = viewbox_numbers(dxf::svg::render_modelspace(doc));
    ASSERT_EQ(vb.size(), 4u);
    EXPECT_NEAR(vb[1], 0.0, 0.01);              // the top of the first line at the insertion point
    EXPECT_NEAR(vb[3], 3.0 + 5.0, 0.02);        // cap height + one line spacing of 5/3 height
}

TEST_F(DxfSvg, NestedInsertsApplyScaleAndRotation) {
    dxf::Document doc = dxf::read(fixture("nested_inserts.dxf"));
    const std::string svg = dxf::svg::render_modelspace(doc);
    // INNER (0,0)-(10,0) in OUTER at (5,0), x2, 90 degrees: (5,0)-(5,20); OUTER at (100,0),
    // x0.5, 90 degrees: (100,2.5)-(90,2.5).
    EXPECT_NE(svg.find("d=\"M100-2.5h-10\""), std::string::npos) << svg;
    // Layer "0" inside blocks takes the properties of the reference's layer PARTS.
    EXPECT_NE(svg.find("stroke=\"#00F\" stroke-width=\".5\""), std::string::npos) << svg;
}

TEST_F(DxfSvg, RecursiveAndExplodingBlocksStayBounded) {
    // A cycle A -> B -> A and a self reference: each block drawn once, no endless loop.
    {
        dxf::Document doc;
        auto& a = doc.new_block("A");
        auto& b = doc.new_block("B");
        a.add_line({0, 0}, {1, 0});
        a.add_blockref("B", {0, 1});
        b.add_line({0, 0}, {1, 0});
        b.add_blockref("A", {0, 1});
        b.add_blockref("B", {0, 1});
        doc.modelspace().add_blockref("A", {0, 0});
        const std::string svg = dxf::svg::render_modelspace(doc);
        EXPECT_EQ(viewbox(svg), "0 -1 1 1");
    }
    // Fan-out: ten levels of twenty references each would be 20^10 lines.
    {
        dxf::Document doc;
        doc.new_block("L0").add_line({0, 0}, {1, 1});
        for (int i = 1; i <= 10; ++i) {
            auto& blk = doc.new_block("L" + std::to_string(i));
            for (int k = 0; k < 20; ++k) blk.add_blockref("L" + std::to_string(i - 1), {double(k), 0});
        }
        doc.modelspace().add_blockref("L10", {0, 0});
        EXPECT_THROW(dxf::svg::render_modelspace(doc), dxf::LimitError);
    }
    // A MINSERT grid of 30000 x 30000 references of an empty block.
    {
        dxf::Document doc;
        doc.new_block("E");
        auto& e = doc.modelspace().add_blockref("E", {0, 0});
        e.get<dxf::Insert>()->column_count = 30000;
        e.get<dxf::Insert>()->row_count = 30000;
        EXPECT_THROW(dxf::svg::render_modelspace(doc), dxf::LimitError);
    }
    // Nesting deeper than the depth cap is cut off, not followed.
    {
        dxf::Document doc;
        doc.new_block("D0").add_line({0, 0}, {1, 0});
        for (int i = 1; i <= 100; ++i) doc.new_block("D" + std::to_string(i)).add_blockref("D" + std::to_string(i - 1), {0, 1});
        doc.modelspace().add_line({0, 0}, {1, 0});
        doc.modelspace().add_blockref("D100", {0, 0});
        EXPECT_EQ(viewbox(dxf::svg::render_modelspace(doc)), "0 -.005 1 .01");
    }
}

TEST_F(DxfSvg, AbsurdGeometryStaysFiniteAndTerminates) {
    dxf::Document doc;
    auto& ms = doc.modelspace();
    ms.add(dxf::Ellipse{{0, 0}, {1, 0}, 0.5, 1e20, 0.0});
    ms.add_line({0, 0}, {1e300, 1});
    ms.add_arc({0, 0}, 1e306, 0, 90);
    ms.add_lwpolyline({{0, 0, 0, 0, 1e300}, {1, 0}});
    ms.add_text("x", {0, 0}, 1e300);
    const std::string svg = dxf::svg::render_modelspace(doc);
    EXPECT_EQ(viewbox_numbers(svg).size(), 4u);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
}

TEST_F(DxfSvg, MirroredExtrusionLandsWhereCadDrawsIt) {
    // Every entity of the file has extrusion 0,0,-1: its object coordinates are mirrored in x.
    dxf::Document doc = dxf::read(fixture("mirrored_extrusion.dxf"));
    const auto& ents = doc.modelspace().entities();
    ASSERT_EQ(ents.size(), 5u);
    const auto& circle = std::get<dxf::Circle>(ents[0].data);
    EXPECT_EQ(circle.center, (dxf::Vec2{-10, 0}));
    const auto& arc = std::get<dxf::Arc>(ents[1].data);
    EXPECT_EQ(arc.center, (dxf::Vec2{-20, 0}));
    EXPECT_EQ(arc.start_angle, 90);  // OCS 0..90 counter-clockwise is WCS 90..180
    EXPECT_EQ(arc.end_angle, 180);
    const auto& poly = std::get<dxf::LwPolyline>(ents[2].data);
    EXPECT_EQ(poly.points[1].x, -5);
    EXPECT_EQ(poly.points[0].bulge, -0.5);  // the arc keeps bending away from the same side
    const auto& ins = std::get<dxf::Insert>(ents[3].data);
    EXPECT_EQ(ins.insert, (dxf::Vec2{-30, 20}));
    EXPECT_EQ(ins.xscale, -1);
    const auto& text = std::get<dxf::Text>(ents[4].data);
    EXPECT_EQ(text.halign, 2);  // readable, ending where the mirrored glyphs would start
    EXPECT_EQ(text.align_point, (dxf::Vec2{-50, -10}));

    const std::string svg = dxf::svg::render_modelspace(doc);
    // The extents: the text "M" ends at x = -50 (so starts at -52.62), the block's line at
    // y = 20 is the top, the text's baseline at y = -10 the bottom, the polyline's first vertex
    // at x = 0 the right edge: nothing lands on the unmirrored side.
    EXPECT_EQ(viewbox(svg), "-52.62 -20 52.62 30");
    EXPECT_NE(svg.find("-25-10h-10"), std::string::npos) << svg;  // the block's line, (-30,20) to (-40,20)
    EXPECT_NE(svg.find("<path class=\"C5\" d=\"M-52.62 7.5"), std::string::npos) << svg;
}

TEST_F(DxfSvg, RendersEveryFixture) {
    for (const char* name : {"r12_basic.dxf", "lwpolyline_bulges.dxf", "latin1_umlauts.dxf", "damaged_section.dxf"}) {
        SCOPED_TRACE(name);
        dxf::Document doc = dxf::read_recover(fixture(name));
        const std::string svg = dxf::svg::render_modelspace(doc);
        EXPECT_EQ(viewbox_numbers(svg).size(), 4u);
        EXPECT_NE(svg.find("<path class=\"C4\""), std::string::npos);
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
    // The layer "HIDDEN" of the R12 file is off: its point is not drawn, so the extents end
    // at the line's end (100, 50) and start at the arc's and solid's origin.
    dxf::Document doc = dxf::read(fixture("r12_basic.dxf"));
    EXPECT_EQ(viewbox(dxf::svg::render_modelspace(doc)), "0 -50 100 50");
}

}  // namespace
