// Dimension graphics rendered into the anonymous blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dxf/dimension/dimension_detail.hpp"
#include "dxf/model/document.hpp"
#include "dxf/render/text_metrics.hpp"

namespace {

using dxf::Vec2;

constexpr double kEps = 1e-9;

// A document with the dimension style the joint sketches use (factor 1).
dxf::Document sketch_document() {
    dxf::Document doc;
    auto& st = doc.dimstyle("Standard");
    st.set("DIMTXT", 1.5);
    st.set("DIMASZ", 3.0);
    st.set("DIMRND", 0.01);
    st.set("DIMLWE", 10);
    st.set("DIMLWD", 20);
    st.set("DIMTIH", 1);
    st.set("DIMTOH", 1);
    st.set("DIMEXO", 1.5);
    st.set("DIMEXE", 2.0);
    return doc;
}

template <class T>
std::vector<const dxf::Entity*> all(const dxf::Layout& block) {
    std::vector<const dxf::Entity*> out;
    for (const auto& e : block)
        if (e.is<T>()) out.push_back(&e);
    return out;
}

const dxf::MText& text_of(const dxf::Layout& block) {
    auto texts = all<dxf::MText>(block);
    EXPECT_EQ(texts.size(), 1u);
    return *texts.at(0)->get<dxf::MText>();
}

void expect_near(Vec2 a, Vec2 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-6) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6) << what;
}

TEST(DxfDimensionFormat, MeasuredValues) {
    struct Case {
        double value, round_to;
        int decimals;
        bool strip;
        const char* expected;
    };
    const Case cases[] = {
        {40.0, 0.01, 4, true, "40"},
        {2.5, 0.01, 4, true, "2.5"},
        {3.14159, 0.01, 4, true, "3.14"},
        {1.005001, 0.01, 4, true, "1.01"},
        {0.004, 0.01, 4, true, "0"},       // rounds to zero, no "-0" or "0."
        {-0.001, 0.0, 2, true, "0"},
        {12.3456, 0.0, 2, true, "12.35"},  // without DIMRND only the decimals limit
        {2.0, 0.0, 2, false, "2.00"},      // trailing zeros kept when not suppressed
        {7.5, 0.25, 4, true, "7.5"},
        {7.6, 0.25, 4, true, "7.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dxf::detail::format_measurement(c.value, c.round_to, c.decimals, c.strip),
                  c.expected)
            << c.value;
    EXPECT_EQ(dxf::detail::format_measurement(2.5, 0, 2, true, ','), "2,5");
}

TEST(DxfDimensionFormat, OverrideTexts) {
    EXPECT_EQ(dxf::detail::dimension_text("<>", "12"), "12");
    EXPECT_EQ(dxf::detail::dimension_text("", "12"), "12");
    EXPECT_EQ(dxf::detail::dimension_text("2-4", "3"), "2-4");
    EXPECT_EQ(dxf::detail::dimension_text("<> (<>)", "3"), "3 (3)");
}

TEST(DxfAlignedDimension, LinesArrowsAndText) {
    // Horizontal 10-unit dimension, dimension line 5 above the measured points.
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_aligned_dim({0, 0}, {10, 0}, 5);
    dim.render();
    const auto& d = dim.dimension();
    ASSERT_EQ(d.block, "*D1");
    EXPECT_DOUBLE_EQ(d.measurement, 10.0);
    expect_near(d.defpoint, {10, 5}, "defpoint on the dimension line");
    const auto& blk = doc.block(d.block);

    // Extension lines from DIMEXO above the points to DIMEXE beyond the dimension line.
    auto lines = all<dxf::Line>(blk);
    ASSERT_EQ(lines.size(), 3u);
    expect_near(lines[0]->get<dxf::Line>()->start, {0, 1.5}, "ext1 start");
    expect_near(lines[0]->get<dxf::Line>()->end, {0, 7}, "ext1 end");
    expect_near(lines[1]->get<dxf::Line>()->start, {10, 1.5}, "ext2 start");
    expect_near(lines[2]->get<dxf::Line>()->start, {0, 5}, "dim line start");
    expect_near(lines[2]->get<dxf::Line>()->end, {10, 5}, "dim line end");
    EXPECT_EQ(lines[0]->lineweight, 10);  // DIMLWE
    EXPECT_EQ(lines[2]->lineweight, 20);  // DIMLWD

    // Arrow tips on the ends of the dimension line, bodies DIMASZ long pointing inwards.
    auto arrows = all<dxf::Solid>(blk);
    ASSERT_EQ(arrows.size(), 2u);
    const auto& a1 = arrows[0]->get<dxf::Solid>()->corners;
    const auto& a2 = arrows[1]->get<dxf::Solid>()->corners;
    expect_near(a1[0], {0, 5}, "arrow 1 tip");
    expect_near(a1[1], {3, 5.5}, "arrow 1 base");
    expect_near(a1[2], {3, 4.5}, "arrow 1 base");
    expect_near(a2[0], {10, 5}, "arrow 2 tip");
    EXPECT_NEAR(a2[1].x, 7, 1e-9);
    EXPECT_EQ(arrows[0]->lineweight, 20);

    const auto& t = text_of(blk);
    EXPECT_EQ(t.text, "10");
    EXPECT_DOUBLE_EQ(t.char_height, 1.5);
    EXPECT_EQ(t.attachment, dxf::MTextAttach::MiddleCenter);
    expect_near(t.insert, {5, 5 + 0.625 + 0.75}, "text above the line");
    expect_near(d.text_midpoint, t.insert, "text midpoint");
}

TEST(DxfAlignedDimension, SideOfTheDimensionLine) {
    // Going down from p1 to p2 the left-hand side is +x; a negative distance takes the right.
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_aligned_dim({0, 20}, {0, -20}, -8);
    dim.render();
    const auto& blk = doc.block(dim.dimension().block);
    auto lines = all<dxf::Line>(blk);
    ASSERT_EQ(lines.size(), 3u);
    expect_near(lines[2]->get<dxf::Line>()->start, {-8, 20}, "dim line");
    expect_near(lines[0]->get<dxf::Line>()->start, {-1.5, 20}, "ext line starts DIMEXO away");
    expect_near(lines[0]->get<dxf::Line>()->end, {-10, 20}, "ext line ends DIMEXE beyond");
    // DIMTIH: horizontal text beside the vertical line, on the outer side.
    const auto& t = text_of(blk);
    EXPECT_EQ(t.text, "40");
    EXPECT_DOUBLE_EQ(t.rotation, 0.0);
    EXPECT_LT(t.insert.x, -8.0);
    EXPECT_NEAR(t.insert.y, 0.0, kEps);
}

TEST(DxfAlignedDimension, TextRotationFollowsDimtih) {
    auto doc = sketch_document();
    doc.dimstyle().set("DIMTIH", 0);
    auto dim = doc.modelspace().add_aligned_dim({0, 0}, {0, 20}, 4);
    dim.render();
    const auto& t = text_of(doc.block(dim.dimension().block));
    EXPECT_DOUBLE_EQ(t.rotation, 90.0);  // aligned with the line, readable from the right
    // Text above the line in its reading direction: towards -x.
    EXPECT_NEAR(t.insert.x, -4 - 0.625 - 0.75, 1e-9);
}

TEST(DxfAlignedDimension, CentredTextBreaksTheDimensionLine) {
    auto doc = sketch_document();
    doc.dimstyle().set("DIMTAD", 0);
    doc.dimstyle().set("DIMTIH", 0);
    auto dim = doc.modelspace().add_aligned_dim({0, 0}, {20, 0}, 5);
    dim.render();
    const auto& blk = doc.block(dim.dimension().block);
    const auto& t = text_of(blk);
    expect_near(t.insert, {10, 5}, "text on the line");
    auto lines = all<dxf::Line>(blk);
    ASSERT_EQ(lines.size(), 4u);  // two extension lines, the dimension line in two pieces
    const auto* left = lines[2]->get<dxf::Line>();
    const auto* right = lines[3]->get<dxf::Line>();
    expect_near(left->start, {0, 5}, "left piece");
    expect_near(right->end, {20, 5}, "right piece");
    // "20": two digits of the bundled font (0.6362 em each, cap height 0.729 em) and the gap.
    const double half_gap = 2 * 0.6362 / 0.729 * 1.5 / 2 + 0.625;
    EXPECT_NEAR(left->end.x, 10 - half_gap, 1e-9);
    EXPECT_NEAR(right->start.x, 10 + half_gap, 1e-9);
}

TEST(DxfAlignedDimension, OverridesAndRounding) {
    auto doc = sketch_document();
    auto& msp = doc.modelspace();
    auto measured = msp.add_aligned_dim({0, 0}, {3.14159, 0}, 2);
    auto ranged = msp.add_aligned_dim({0, 0}, {3, 0}, 2, {.text = "2-4"});
    auto mixed = msp.add_aligned_dim({0, 0}, {12.5, 0}, 2, {.text = "<> mm"});
    auto exo = msp.add_aligned_dim({0, 0}, {10, 0}, 5, {.overrides = {{"DIMEXO", 0.5}}});
    for (auto* d : {&measured, &ranged, &mixed, &exo}) d->render();
    EXPECT_EQ(text_of(doc.block(measured.dimension().block)).text, "3.14");
    EXPECT_EQ(text_of(doc.block(ranged.dimension().block)).text, "2-4");
    EXPECT_EQ(text_of(doc.block(mixed.dimension().block)).text, "12.5 mm");
    // The per-dimension DIMEXO wins over the style's 1.5; the style is unchanged.
    auto lines = all<dxf::Line>(doc.block(exo.dimension().block));
    expect_near(lines[0]->get<dxf::Line>()->start, {0, 0.5}, "overridden DIMEXO");
    EXPECT_DOUBLE_EQ(doc.dimstyle().get("DIMEXO"), 1.5);
}

TEST(DxfAlignedDimension, ShortDimensionPutsArrowsAndTextOutside) {
    // A gap of 2 is shorter than two arrows (2 x 3).
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_aligned_dim({-1, 0}, {1, 0}, -26);
    dim.render();
    const auto& blk = doc.block(dim.dimension().block);
    auto arrows = all<dxf::Solid>(blk);
    ASSERT_EQ(arrows.size(), 2u);
    expect_near(arrows[0]->get<dxf::Solid>()->corners[0], {-1, -26}, "tip 1");
    EXPECT_NEAR(arrows[0]->get<dxf::Solid>()->corners[1].x, -4, kEps);  // body outside
    expect_near(arrows[1]->get<dxf::Solid>()->corners[0], {1, -26}, "tip 2");
    EXPECT_NEAR(arrows[1]->get<dxf::Solid>()->corners[1].x, 4, kEps);
    // The text moves beyond the second extension line, clear of the extended line.
    const auto& t = text_of(blk);
    EXPECT_EQ(t.text, "2");
    EXPECT_GT(t.insert.x, 1 + 6);
}

TEST(DxfAlignedDimension, RerenderReusesItsBlock) {
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_aligned_dim({0, 0}, {10, 0}, 5);
    dim.render();
    dim.dimension().text = "X";
    dim.render();
    EXPECT_EQ(doc.blocks().size(), 1u);
    EXPECT_EQ(text_of(doc.block("*D1")).text, "X");
}

TEST(DxfDimension, DegenerateInputThrowsDivisionByZero) {
    auto doc = sketch_document();
    auto& msp = doc.modelspace();
    auto zero_len = msp.add_aligned_dim({2, 2}, {2, 2}, 5);
    auto zero_radius = msp.add_radius_dim({0, 0}, 0.0, 45);
    auto zero_leg = msp.add_angular_dim_3p({0, 0}, {0, 0}, {1, 1}, {2, 2});
    auto zero_arc = msp.add_angular_dim_3p({0, 0}, {1, 0}, {0, 1}, {0, 0});
    auto zero_angle = msp.add_angular_dim_3p({0, 0}, {1, 0}, {2, 0}, {3, 3});
    for (auto* d : {&zero_len, &zero_radius, &zero_leg, &zero_arc, &zero_angle})
        EXPECT_THROW(d->render(), dxf::DivisionByZero);
    // Nothing half-drawn is left behind, and the writer reports the same failure.
    EXPECT_TRUE(doc.blocks().empty());
    EXPECT_THROW(doc.to_dxf_string(), dxf::DivisionByZero);
    // The error type is a std::domain_error for callers that catch the standard family.
    EXPECT_THROW(zero_len.render(), std::domain_error);
}

TEST(DxfAngularDimension, ArcArrowsAndDegrees) {
    // 45 degrees from the vertical to the bevel, dimension arc on the bisector at 112.5.
    auto doc = sketch_document();
    const double m = 112.5 * M_PI / 180;
    const double r = 10;
    auto dim = doc.modelspace().add_angular_dim_3p({0, 0}, {0, 1}, {-1, 1},
                                                   {r * std::cos(m), r * std::sin(m)},
                                                   {.overrides = {{"DIMEXO", 2.0}}});
    dim.render();
    const auto& d = dim.dimension();
    EXPECT_NEAR(d.measurement, M_PI / 4, 1e-12);
    const auto& blk = doc.block(d.block);
    auto arcs = all<dxf::Arc>(blk);
    ASSERT_EQ(arcs.size(), 1u);
    const auto& arc = *arcs[0]->get<dxf::Arc>();
    EXPECT_NEAR(arc.radius, 10, 1e-9);
    EXPECT_NEAR(arc.start_angle, 90, 1e-9);
    EXPECT_NEAR(arc.end_angle, 135, 1e-9);
    auto arrows = all<dxf::Solid>(blk);
    ASSERT_EQ(arrows.size(), 2u);
    expect_near(arrows[0]->get<dxf::Solid>()->corners[0], {0, 10}, "tip at 90 degrees");
    expect_near(arrows[1]->get<dxf::Solid>()->corners[0],
                {-10 / std::sqrt(2.0), 10 / std::sqrt(2.0)}, "tip at 135 degrees");
    // Extension lines start DIMEXO (the override) beyond the measured points.
    auto lines = all<dxf::Line>(blk);
    ASSERT_EQ(lines.size(), 2u);
    expect_near(lines[0]->get<dxf::Line>()->start, {0, 3}, "ext 1 from |p1| + 2");
    expect_near(lines[0]->get<dxf::Line>()->end, {0, 12}, "ext 1 to r + DIMEXE");
    const auto& t = text_of(blk);
    EXPECT_EQ(t.text, "45\xC2\xB0");
    EXPECT_DOUBLE_EQ(t.rotation, 0.0);  // DIMTIH
    EXPECT_GT(std::hypot(t.insert.x, t.insert.y), r);
}

TEST(DxfAngularDimension, SweepIsCounterClockwiseFromFirstToSecond) {
    auto doc = sketch_document();
    auto& msp = doc.modelspace();
    auto ccw = msp.add_angular_dim_3p({0, 0}, {1, 0}, {0, 1}, {-5, -5});
    auto reflex = msp.add_angular_dim_3p({0, 0}, {0, 1}, {1, 0}, {5, 5});
    ccw.render();
    reflex.render();
    EXPECT_EQ(text_of(doc.block(ccw.dimension().block)).text, "90\xC2\xB0");
    EXPECT_EQ(text_of(doc.block(reflex.dimension().block)).text, "270\xC2\xB0");
}

TEST(DxfRadiusDimension, LeaderArrowAndPrefix) {
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_radius_dim({1, 1}, 5.0, 247.5);
    dim.render();
    const auto& d = dim.dimension();
    EXPECT_EQ(d.kind, dxf::DimensionKind::Radius);
    EXPECT_DOUBLE_EQ(d.measurement, 5.0);
    const double a = 247.5 * M_PI / 180;
    const Vec2 on_curve{1 + 5 * std::cos(a), 1 + 5 * std::sin(a)};
    expect_near(d.defpoint4, on_curve, "point on the curve");
    const auto& blk = doc.block(d.block);
    auto arrows = all<dxf::Solid>(blk);
    ASSERT_EQ(arrows.size(), 1u);
    const auto& tri = arrows[0]->get<dxf::Solid>()->corners;
    expect_near(tri[0], on_curve, "arrow tip on the curve");
    // Its body lies inside the circle, 3 units towards the centre.
    const Vec2 base_mid{(tri[1].x + tri[2].x) / 2, (tri[1].y + tri[2].y) / 2};
    EXPECT_NEAR(std::hypot(base_mid.x - 1, base_mid.y - 1), 2.0, 1e-9);
    const auto line = all<dxf::Line>(blk).at(0)->get<dxf::Line>();
    expect_near(line->start, {1, 1}, "line from the centre");
    const auto& t = text_of(blk);
    EXPECT_EQ(t.text, "R5");
    EXPECT_GT(std::hypot(t.insert.x - 1, t.insert.y - 1), 8.0);  // outside, beyond the line
}

TEST(DxfRadiusDimension, OverrideKeepsMeasuredPlaceholder) {
    auto doc = sketch_document();
    auto dim = doc.modelspace().add_radius_dim_point({0, 0}, {0, 2.346}, {.text = "<> typ."});
    dim.render();
    EXPECT_EQ(text_of(doc.block(dim.dimension().block)).text, "R2.35 typ.");
}

}  // namespace

namespace {

// A text placed by hand stays where it was put, and the dimension line or leader reaches out to
// its near edge, so that the text still stands at its line.
TEST(DxfDimension, UserPlacedTextsAreReachedByTheirLine) {
    auto doc = sketch_document();
    // Vertical thickness dimension from (0, 10) down to (0, 0), offset to x = -3; the text goes
    // below the lower end.
    auto dim = doc.modelspace().add_aligned_dim({0, 10}, {0, 0}, -3);
    dim.dimension().user_text_location = true;
    dim.dimension().text_midpoint = {-3, -4};
    dim.render();
    const auto& blk = doc.block(dim.dimension().block);
    expect_near(text_of(blk).insert, {-3, -4}, "text where it was put");
    double lowest = 1e9;
    for (const auto* e : all<dxf::Line>(blk)) {
        const auto* l = e->get<dxf::Line>();
        if (std::abs(l->start.x + 3) < 1e-9 && std::abs(l->end.x + 3) < 1e-9) lowest = std::min({lowest, l->start.y, l->end.y});
    }
    // Down to the text's top edge (-4 + 1.5 / 2) less the text gap.
    EXPECT_NEAR(lowest, -4 + 0.75 + 0.625, 1e-9);

    auto radius = doc.modelspace().add_radius_dim({0, 0}, 2, 0);
    radius.dimension().user_text_location = true;
    radius.dimension().text_midpoint = {10, 0};
    radius.render();
    const auto& rblk = doc.block(radius.dimension().block);
    expect_near(text_of(rblk).insert, {10, 0}, "radius text where it was put");
    const auto* leader = all<dxf::Line>(rblk).at(0)->get<dxf::Line>();
    const double half = dxf::metrics::text_width("R2", 1.5) / 2;
    EXPECT_NEAR(std::max(leader->start.x, leader->end.x), 10 - half - 0.625, 1e-9);
}

}  // namespace
