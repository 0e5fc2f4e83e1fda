#include <gtest/gtest.h>

#include "joint_design_engine/engine.hpp"
#include "joint_design_engine/extract_vertices.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::expect_point;
using T = ComponentType;

void expect_outline(const Outline& o, const std::vector<Point2D>& expected) {
    ASSERT_EQ(o.size(), expected.size());
    for (std::size_t i = 0; i < o.size(); ++i) {
        SCOPED_TRACE(i);
        expect_point(o[i], expected[i].x, expected[i].y, 1e-9);
    }
}

TEST(JointVertices, DefaultFilletJoint) {
    auto d = create_configured_design(DesignType::FILLET_WELD, T::PLATE, T::I);
    const JointVertices v = extract_vertex_outlines(*d);
    ASSERT_EQ(v.component1.size(), 1u);
    expect_outline(v.component1[0], {{-25, 0}, {25, 0}, {25, -10}, {-25, -10}, {-25, 0}});
    ASSERT_EQ(v.component2.size(), 1u);  // the dashed centre line is no material
    expect_outline(v.component2[0], {{20, 30}, {20, 0}, {-20, 0}, {-20, 30}, {20, 30}});
    EXPECT_EQ(v.min_x, -25);
    EXPECT_EQ(v.min_y, -10);
    EXPECT_EQ(v.max_x, 25);
    EXPECT_EQ(v.max_y, 30);

    const auto j = extract_vertices(*d);
    std::vector<std::string> keys;
    for (const auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"component1", "component2", "bounding_box"}));
    EXPECT_EQ(j["bounding_box"].dump(), R"({"min_x":-25.0,"min_y":-10.0,"max_x":25.0,"max_y":30.0})");
    EXPECT_EQ(j["component1"]["outlines"][0][1].dump(), "[25.0,0.0]");
}

TEST(JointVertices, UGrooveArcTessellation) {
    struct Case {
        int arc_segments;
        std::size_t intermediate;
    };
    for (const Case& c : std::vector<Case>{{16, 15}, {4, 3}}) {
        auto d = create_configured_design(DesignType::BUTT_WELD, T::U, T::U);
        const JointVertices v = extract_vertex_outlines(*d, c.arc_segments);
        // Outline of 6 vertices, the arc's points, and the closing copy of the first point.
        ASSERT_EQ(v.component1.at(0).size(), 6 + c.intermediate + 1);
        const Outline& o1 = v.component1[0];
        const Outline& o2 = v.component2.at(0);
        // Between A (index 2) and F1: all on the root circle of radius 5 around (0, −13).
        for (std::size_t i = 3; i < 3 + c.intermediate; ++i) {
            EXPECT_NEAR(o1[i].distance({0, -13}), 5, 1e-4) << i;
            EXPECT_LT(o1[i].x, 0);
            EXPECT_LT(o1[i].y, -13);  // the short way, below the centre
            // The mirrored component's negative bulge gives the mirror image of the same arc.
            EXPECT_NEAR(o2[i].x, -o1[i].x, 1e-4);
            EXPECT_NEAR(o2[i].y, o1[i].y, 1e-4);
        }
        expect_point(o1.back(), o1.front().x, o1.front().y, 0);
    }
}

TEST(JointVertices, BulgeArcPoints) {
    // A quarter circle counter-clockwise from (1, 0) to (0, 1) around the origin.
    const auto q = bulge_arc_points({1, 0}, {0, 1}, std::tan(PI / 8), 4);
    ASSERT_EQ(q.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        expect_point(q[i], std::cos(PI / 8 * (i + 1)), std::sin(PI / 8 * (i + 1)), 1e-12);
    // Negative bulge: clockwise from (0, 1) to (1, 0), same quarter.
    const auto cw = bulge_arc_points({0, 1}, {1, 0}, -std::tan(PI / 8), 4);
    expect_point(cw[0], std::cos(3 * PI / 8), std::sin(3 * PI / 8), 1e-12);
    // A half circle (bulge 1): centre on the chord.
    const auto half = bulge_arc_points({-1, 0}, {1, 0}, 1.0, 2);
    ASSERT_EQ(half.size(), 1u);
    expect_point(half[0], 0, -1, 1e-12);
    EXPECT_TRUE(bulge_arc_points({2, 2}, {2, 2}, 0.7, 16).empty());  // coincident vertices
    EXPECT_TRUE(bulge_arc_points({0, 0}, {1, 0}, 1e-12, 16).empty());
}

TEST(JointVertices, ClosedPolylineAndAbsentComponents) {
    auto bare = create_configured_design(DesignType::BUTT_WELD, T::PLATE, T::PLATE);
    const auto j = extract_vertices(*bare);
    EXPECT_EQ(j.dump(),
              R"({"component1":{"outlines":[]},"component2":{"outlines":[]},)"
              R"("bounding_box":{"min_x":0.0,"min_y":0.0,"max_x":0.0,"max_y":0.0}})");

    // The flanged plates' two bulges are followed.
    auto flanged = create_configured_design(DesignType::FLANGED_WELD, std::nullopt, std::nullopt);
    const JointVertices v = extract_vertex_outlines(*flanged);
    ASSERT_EQ(v.component1.size(), 1u);
    EXPECT_EQ(v.component1[0].size(), 6u + 2 * 15 + 1);
    EXPECT_EQ(v.min_x, -14.0);
    EXPECT_EQ(v.max_x, 14.0);  // the mirrored plate
    EXPECT_EQ(v.min_y, -4.0);
    // Rounded to 4 decimals.
    for (const auto& p : v.component1[0]) EXPECT_EQ(p.x, std::round(p.x * 1e4) / 1e4);
}

}  // namespace
}  // namespace tavrin::joint
