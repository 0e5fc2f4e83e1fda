// Hostile drawings under the size limit: import and rendering either draw them or stop at a
// limit, never crash, overflow or run away. Their timing is measured by bench/dxf_hostile_bench.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "dxf/io/reader.hpp"
#include "dxf/render/font.hpp"
#include "dxf/render/svg.hpp"
#include "tests/dxf/hostile_dxf.hpp"

namespace {

TEST(DxfHostile, EveryCaseIsDrawnOrStopsAtALimit) {
    dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // Where each case ends: the reader's table limit, the render budget or a finished drawing.
    const std::map<std::string, std::string> expected = {
        {"long_mtext", "render limit"},          {"repeated_style_tables", "read limit"},
        {"many_style_lookups", "rendered"},      {"spline_minsert", "render limit"},
        {"linetype_expansion", "render limit"},  {"hatch_pattern_cost", "render limit"},
        {"infinite_extents", "rendered"},
    };
    for (const auto& c : dxf_hostile::all_cases()) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        std::optional<dxf::Document> doc;
        try {
            doc.emplace(dxf::read_recover(c.dxf));
        } catch (const dxf::LimitError& e) {
            outcome = "read limit";
        }
        std::string svg;
        if (doc) {
            try {
                svg = dxf::svg::render_modelspace(*doc);
                outcome = "rendered";
            } catch (const dxf::LimitError&) {
                outcome = "render limit";
            }
        }
        EXPECT_EQ(outcome, expected.at(c.name));
        if (outcome == "rendered") EXPECT_NE(svg.find("viewBox=\""), std::string::npos);
    }
}

TEST(DxfHostile, TableEntriesAreCountedOverRepeatedTables) {
    // Two tables of 3 styles each stay within a limit of 6 and break one of 5.
    const std::string dxf = dxf_hostile::repeated_style_tables(2, 3);
    dxf::ReadLimits limits;
    limits.max_table_entries = 6;
    EXPECT_GE(dxf::read(dxf, limits).text_styles.size(), 6u);
    limits.max_table_entries = 5;
    EXPECT_THROW(dxf::read(dxf, limits), dxf::LimitError);
}

TEST(DxfHostile, SplineUnderAnArrayIsDrawnAtEveryPlace) {
    // Evaluated once, placed four times: four equal curves one unit apart.
    dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::string dxf = dxf_hostile::spline_minsert(20, 2, 2);
    dxf::Document doc = dxf::read(dxf);
    std::string svg = dxf::svg::render_modelspace(doc);
    std::size_t moves = 0;
    for (std::size_t p = svg.find("d=\""); p != std::string::npos; p = svg.find("d=\"", p + 1)) {
        std::size_t end = svg.find('"', p + 3);
        for (std::size_t i = p + 3; i < end; ++i) moves += svg[i] == 'M' || svg[i] == 'm';
    }
    EXPECT_EQ(moves, 4u);
    // Control points span x 0..19, the array adds one column spacing.
    std::size_t vb = svg.find("viewBox=\"");
    double x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + vb + 9, "%lf %lf %lf %lf", &x, &y, &w, &h), 4);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(w, 20, 1e-6);
}

}  // namespace
