// Drawings as other CAD programs write them: hatch patterns, MTEXT codes, caret encodings, wide
// polylines and tables, each checked where its geometry lands in the SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "dxf/io/reader.hpp"
#include "dxf/render/font.hpp"
#include "dxf/render/svg.hpp"
#include "dxf/render/svg_text.hpp"
#include "tests/dxf/svg_paths.hpp"

namespace {

using svg_paths::Pt;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_FIXTURES) + "/dxf/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ForeignDxf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    }
};

struct Segment {
    Pt a, b;
};

// Straight two-point pieces of the paths (pattern lines are drawn as such).
std::vector<Segment> segments(const std::vector<svg_paths::Path>& paths) {
    std::vector<Segment> out;
    for (const auto& p : paths)
        for (const auto& sp : p.subpaths)
            for (std::size_t i = 0; i + 1 < sp.size(); ++i) out.push_back({sp[i], sp[i + 1]});
    return out;
}

struct Box {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(const Pt& p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
};

Box box_of(const std::vector<Pt>& pts) {
    Box b;
    for (const Pt& p : pts) b.add(p);
    return b;
}

Box box_of(const std::vector<svg_paths::Path>& paths) {
    Box b;
    for (const auto& p : paths)
        for (const auto& sp : p.subpaths)
            for (const Pt& q : sp) b.add(q);
    return b;
}

TEST_F(ForeignDxf, HatchPatternLinesFillTheSectionAroundItsIsland) {
    dxf::Document doc = dxf::read(fixture("hatched_section.dxf"));
    const auto paths = svg_paths::read(dxf::svg::render_modelspace(doc));

    // The square's ANSI31 lines (defined in the file): 45 degrees, 3.175 apart, clipped to the
    // square 0..10 and open over the island 4..6.
    const auto square = segments(svg_paths::with(paths, "stroke=\"#F00\""));
    const double spacing = 3.175 * std::sqrt(2.0);  // along y at 45 degrees
    double total = 0;
    for (const auto& s : square) {
        SCOPED_TRACE(testing::Message() << s.a.x << "," << s.a.y << " " << s.b.x << "," << s.b.y);
        const Pt m{(s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2};
        const double k = (m.y - m.x) / spacing;
        EXPECT_NEAR(k, std::round(k), 0.01);
        EXPECT_NEAR(s.b.y - s.a.y, s.b.x - s.a.x, 0.02);
        EXPECT_TRUE(m.x > 0 && m.x < 10 && m.y > 0 && m.y < 10);
        EXPECT_FALSE(m.x > 4 && m.x < 6 && m.y > 4 && m.y < 6);
        total += std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
    }
    // Five lines cross the square; the diagonal loses the island's diagonal.
    EXPECT_NEAR(total, std::sqrt(2.0) * (8 + 2 * (10 - spacing) + 2 * (10 - 2 * spacing)), 0.1);
    EXPECT_EQ(square.size(), 6u);

    // ANSI31 named without definition at scale 2 in a metric drawing: 6.35 apart, two lines
    // cross the triangle (20,0) (30,0) (20,10).
    const auto triangle = segments(svg_paths::with(paths, "stroke=\"#0F0\""));
    ASSERT_EQ(triangle.size(), 2u);
    for (const auto& s : triangle) {
        const double k = (s.a.y - s.a.x) / (2 * spacing);
        EXPECT_NEAR(k, std::round(k), 0.01);
        for (const Pt& p : {s.a, s.b})  // on the triangle's edges
            EXPECT_TRUE(std::fabs(p.y) < 0.01 || std::fabs(p.x - 20) < 0.01 || std::fabs(p.x + p.y - 30) < 0.02)
                << p.x << "," << p.y;
    }
    // The same pattern in an inch drawing is 0.25 apart at scale 2: many more lines.
    std::string text = fixture("hatched_section.dxf");
    const std::string metric = "$MEASUREMENT\n70\n1\n";
    text.replace(text.find(metric), metric.size(), "$MEASUREMENT\n70\n0\n");
    const auto inch = segments(svg_paths::with(svg_paths::read(dxf::svg::render_modelspace(dxf::read(text))), "stroke=\"#0F0\""));
    EXPECT_EQ(inch.size(), 56u);
    // Mirrored by its extrusion, the triangle lies left of x = -20 and its lines fall to the
    // right (135 degrees), as the mirror shows them.
    text = fixture("hatched_section.dxf");
    const std::string up = "230\n1\n2\nANSI31\n70\n0\n71\n0\n91\n1\n";
    text.replace(text.find(up), 5, "230\n-1");
    const auto mirrored = segments(svg_paths::with(svg_paths::read(dxf::svg::render_modelspace(dxf::read(text))), "stroke=\"#0F0\""));
    ASSERT_EQ(mirrored.size(), 2u);
    for (const auto& s : mirrored) {
        EXPECT_NEAR(s.b.y - s.a.y, -(s.b.x - s.a.x), 0.02);
        EXPECT_LE(std::max(s.a.x, s.b.x), -19.99);
    }
}

TEST_F(ForeignDxf, MtextCodesColourUnderlineStackAndParagraphs) {
    dxf::Document doc = dxf::read(fixture("mtext_codes.dxf"));
    const auto paths = svg_paths::read(dxf::svg::render_modelspace(doc));
    // "{\\C1;Red}" is red, on the first line: capitals 2.5 high from the top at y = 0 (the "d"
    // rises a little above them, round letters dip a little below the baseline).
    const Box red = box_of(svg_paths::with(paths, "fill=\"#F00\""));
    EXPECT_NEAR(red.y1, 0.1, 0.05);
    EXPECT_NEAR(red.y0, -2.5, 0.1);
    EXPECT_NEAR(red.x0, 0.3, 0.1);

    std::vector<Pt> first_text, column;
    std::vector<Box> bars;
    for (const auto& p : svg_paths::with(paths, "fill=\"#000\""))
        for (const auto& sp : p.subpaths) {
            const Box b = box_of(sp);
            if (b.x0 >= 39) column.insert(column.end(), sp.begin(), sp.end());
            else if (b.y0 > -50) first_text.insert(first_text.end(), sp.begin(), sp.end());
            // Bars are four-cornered outlines, wide and 0.07 of the text height thick.
            if (sp.size() == 5 && b.y1 - b.y0 < 0.2 && b.x1 - b.x0 > 0.5) bars.push_back(b);
        }
    // Baselines 2.5, 6.67 and 10.83 down for the three lines of height 2.5; "Big" (\H2x) and
    // "end" are 5 high and spaced for it: 19.17 and 27.5 down, nothing overprinted.
    const Box all = box_of(first_text);
    EXPECT_NEAR(all.y0, -27.5, 0.15);
    ASSERT_EQ(bars.size(), 2u);
    std::sort(bars.begin(), bars.end(), [](const Box& a, const Box& b) { return a.y0 > b.y0; });
    // The underline of "Under" below the second baseline, from the line's start.
    EXPECT_NEAR((bars[0].y0 + bars[0].y1) / 2, -6.667 - 0.5, 0.02);
    EXPECT_NEAR(bars[0].x0, 0, 0.01);
    // The fraction bar of \S1/2; at the middle of the third line's capitals, right of "1".
    EXPECT_NEAR((bars[1].y0 + bars[1].y1) / 2, -10.833 + 1.0, 0.02);
    EXPECT_GT(bars[1].x0, 1.0);
    // The second MTEXT wraps within its column of 20 from x = 40, one word per line or two.
    const Box col = box_of(column);
    EXPECT_LE(col.x1, 60.0);
    EXPECT_LT(col.y0, -5 * 4.0);
}

TEST_F(ForeignDxf, DashedPatternLinesStartAtTheirOriginShiftedPerLine) {
    // Horizontal lines 2 apart through (0,1); dash 3, gap 1; each next line's dashes start
    // 1.5 further right. Square 0..10.
    dxf::Document doc;
    dxf::Hatch h;
    h.solid_fill = false;
    h.pattern = "CUSTOM";
    h.paths.push_back({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true});
    h.pattern_lines.push_back({0.0, {0, 1}, {1.5, 2}, {3, -1}});
    doc.modelspace().add(h);
    const auto pieces = segments(svg_paths::read(dxf::svg::render_modelspace(doc)));
    std::vector<std::vector<double>> by_line(5);
    for (const auto& s : pieces) {
        const int k = static_cast<int>(std::lround((s.a.y - 1) / 2));
        ASSERT_TRUE(k >= 0 && k < 5) << s.a.y;
        by_line[k].push_back(s.a.x);
        by_line[k].push_back(s.b.x);
    }
    const std::vector<std::vector<double>> expected = {
        {0, 3, 4, 7, 8, 10},                    // y = 1: from the origin
        {0, 0.5, 1.5, 4.5, 5.5, 8.5, 9.5, 10},  // y = 3: shifted by 1.5
        {0, 2, 3, 6, 7, 10},                    // y = 5: shifted by 3
        {0.5, 3.5, 4.5, 7.5, 8.5, 10},          // y = 7: shifted by 4.5
        {0, 1, 2, 5, 6, 9},                     // y = 9: shifted by 6
    };
    for (int k = 0; k < 5; ++k) {
        std::sort(by_line[k].begin(), by_line[k].end());
        ASSERT_EQ(by_line[k].size(), expected[k].size()) << "line " << k;
        for (std::size_t i = 0; i < expected[k].size(); ++i) EXPECT_NEAR(by_line[k][i], expected[k][i], 1e-3) << k;
    }
}

TEST(MtextParagraphs, FormatsAreScopedByGroupsAndCodes) {
    const auto p = dxf::text::mtext_paragraphs("a{\\C3;\\H2x;b{\\H1.5;c}}d\\Pe\\S+0.1^-0.2;\\{f\\}", 2.0);
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(p[0].size(), 4u);
    EXPECT_EQ(p[0][0].text, "a");
    EXPECT_EQ(p[0][1].text, "b");
    EXPECT_EQ(p[0][1].color, 3);
    EXPECT_EQ(p[0][1].height, 4.0);  // relative: twice 2.0
    EXPECT_EQ(p[0][2].text, "c");
    EXPECT_EQ(p[0][2].height, 1.5);  // absolute, colour inherited
    EXPECT_EQ(p[0][2].color, 3);
    EXPECT_EQ(p[0][3].text, "d");    // both groups closed: the entity's format again
    EXPECT_EQ(p[0][3].color, -1);
    EXPECT_EQ(p[0][3].height, 2.0);
    ASSERT_EQ(p[1].size(), 3u);
    EXPECT_EQ(p[1][1].stack, '^');
    EXPECT_EQ(p[1][1].numerator, "+0.1");
    EXPECT_EQ(p[1][1].denominator, "-0.2");
    EXPECT_EQ(p[1][2].text, "{f}");
}

TEST_F(ForeignDxf, CaretCodesAreDecoded) {
    dxf::Document doc = dxf::read(fixture("mtext_codes.dxf"));
    const auto& text = std::get<dxf::Text>(doc.modelspace().entities().back().data);
    EXPECT_EQ(text.text, "A\nB^C");
    // The line feed has no glyph: the text draws as "AB^C" does.
    auto only = [](const std::string& content) {
        dxf::Document d;
        d.modelspace().add_text(content, {0, -60}, 2.5);
        return dxf::svg::render_modelspace(d);
    };
    EXPECT_EQ(only(text.text), only("AB^C"));
    EXPECT_EQ(dxf::text::decode_carets("^I^M^ ^x"), std::string("\t\r^^x"));
}

TEST_F(ForeignDxf, WidePolylinesAreFilledToTheirWidth) {
    dxf::Document doc = dxf::read(fixture("wide_polylines.dxf"));
    const auto paths = svg_paths::read(dxf::svg::render_modelspace(doc));
    // Width 2 along (0,0) (10,0) (10,10): one unit each side, the corner mitred out to (11,-1).
    const auto blue = svg_paths::with(paths, "fill=\"#00F\"");
    ASSERT_FALSE(blue.empty());
    const Box b = box_of(blue);
    EXPECT_NEAR(b.x0, 0, 1e-6);
    EXPECT_NEAR(b.y0, -1, 1e-6);
    EXPECT_NEAR(b.x1, 11, 1e-6);
    EXPECT_NEAR(b.y1, 10, 1e-6);
    bool mitre = false;
    for (const auto& sp : blue[0].subpaths)
        for (const Pt& p : sp) mitre = mitre || (std::fabs(p.x - 11) < 1e-6 && std::fabs(p.y + 1) < 1e-6);
    EXPECT_TRUE(mitre);
    // Tapering from 0 at (20,0) to 4 at (30,0).
    const Box r = box_of(svg_paths::with(paths, "fill=\"#F00\""));
    EXPECT_NEAR(r.x0, 20, 1e-6);
    EXPECT_NEAR(r.x1, 30, 1e-6);
    EXPECT_NEAR(r.y0, -2, 1e-6);
    EXPECT_NEAR(r.y1, 2, 1e-6);
    // Nothing of either is drawn as a stroke.
    EXPECT_TRUE(svg_paths::with(paths, "stroke=").empty());
}

TEST_F(ForeignDxf, AcadTableIsDrawnThroughItsBlockAtItsPlace) {
    dxf::Document doc = dxf::read(fixture("acad_table.dxf"));
    const auto lines = segments(svg_paths::with(svg_paths::read(dxf::svg::render_modelspace(doc)), "stroke=\"#0FF\""));
    ASSERT_EQ(lines.size(), 2u);
    // The block's rows at y 0 and -8, placed at (5,5); the table's 70/71/41 make no array.
    EXPECT_NEAR(lines[0].a.x, 5, 1e-6);
    EXPECT_NEAR(lines[0].a.y, 5, 1e-6);
    EXPECT_NEAR(lines[0].b.x, 45, 1e-6);
    EXPECT_NEAR(lines[1].a.y, -3, 1e-6);
}

}  // namespace
