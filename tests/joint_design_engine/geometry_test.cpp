/*
 * Checks the plane geometry under the joint drawings in layers: angle and point helpers first,
 * then line, arc, polyline and orientation-line segments, then the entities that their to_dxf
 * writes into a DXF document. Every test builds its own values and documents, so nothing carries
 * over from one to the next and order is free. Results that pass through trigonometry or division
 * are compared with a tolerance, while many copied, negated or min/max values are compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "joint_design_engine/segments/segments.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::expect_point;

TEST(JointGeometry, NormalizeAngles) {
    struct Case {
        double in, out;
    };
    // The last case guards the open upper end of [0, 2π): in double precision -1e-18 + 2π rounds
    // to 2π itself, so adding a turn is not enough and the result must come out as 0.
    for (const Case& c : std::vector<Case>{{-PI / 2, 3 * PI / 2}, {2 * PI, 0.0}, {0.0, 0.0}, {7 * PI / 2, 3 * PI / 2},
                                           {-4 * PI, 0.0}, {-1e-18, 0.0}}) {
        const double r = normalize_angle_rad(c.in);
        EXPECT_NEAR(r, c.out, 1e-12) << c.in;
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 2 * PI);
    }
    // Several turns must be removed, not just one: 725 - 2 * 360 = 5.
    for (const Case& c : std::vector<Case>{{-30, 330}, {360, 0}, {725, 5}, {-720, 0}})
        EXPECT_NEAR(normalize_angle_deg(c.in), c.out, 1e-12) << c.in;
    // The pair brackets the tolerance: a difference of 9e-5 still counts as equal, one just above
    // 1e-4 does not.
    EXPECT_TRUE(equals_epsilon(1.0, 1.00009));
    EXPECT_FALSE(equals_epsilon(1.0, 1.0001 + 1e-12));
    EXPECT_NEAR(angle_of_line(1, 0, 0), -PI / 2, 1e-12);  // the line x = 0 runs along ±y
}

TEST(JointGeometry, PointMirrorRotateNormalize) {
    struct Case {
        Point2D p;
        double a, b, c;
        Point2D expected;
    };
    // Reflection across ax + by + c = 0 has to divide by a² + b². For (4, 1) and 2x - 2 = 0 the
    // line value is 6, so x moves by 2 * 2 * 6 / 4 = 6 to -2. All-zero coefficients describe no
    // line, and the point must come back unchanged.
    for (const Case& m : std::vector<Case>{{{3, 5}, 1, 0, 0, {-3, 5}},
                                           {{3, 5}, 0, 1, -1, {3, -3}},
                                           {{0, 0}, 1, 1, -2, {2, 2}},
                                           {{4, 1}, 2, 0, -2, {-2, 1}},  // x = 1, unnormalised coefficients
                                           {{3, 5}, 0, 0, 0, {3, 5}}})
        expect_point(m.p.mirror(m.a, m.b, m.c), m.expected.x, m.expected.y);

    expect_point(Point2D{1, 0}.rotate(PI / 2), 0, 1);
    expect_point(Point2D{2, 1}.rotate(-PI / 2), 1, -2);
    // The zero vector has no direction; it must be returned as it is instead of being divided by
    // its length.
    expect_point(Point2D{0, 0}.normalize(), 0, 0);
    expect_point(Point2D{3, 4}.normalize(), 0.6, 0.8);
    expect_point(2.0 * Point2D{1, 2} - Point2D{1, 1} * 0.5 + Point2D{1, 0}, 2.5, 3.5);
}

TEST(JointGeometry, BoundingBoxEmptyAndWidened) {
    BoundingBox box;
    EXPECT_LE(box.size(), 0.0);
    EXPECT_FALSE(box.has_points());
    box.update({1, 2});
    EXPECT_EQ(box.size(), 0.0);  // a single point is still an empty box to the callers
    box.update({-3, 4});
    box.update({0, -6});
    // The three points span x from -3 to 1 and y from -6 to 4, so size() is the larger extent, 10.
    EXPECT_EQ(box.min_x, -3);
    EXPECT_EQ(box.max_y, 4);
    EXPECT_EQ(box.width(), 4);
    EXPECT_EQ(box.height(), 10);
    EXPECT_EQ(box.size(), 10);
}

TEST(JointSegments, LineConstructors) {
    expect_point(Line::create_line_angle({1, 1}, PI / 2, 3).end, 1, 4);
    expect_point(Line::create_line_x_limit({0, 0}, PI / 4, 2).end, 2, 2);
    // The line climbs 38 units from y = -18 to 20 at 25° from the vertical: x = -38 * tan 25° =
    // -17.7197 and length = 38 / cos 25° = 41.9284.
    const Line bevel = Line::create_line_y_limit({0, -18}, PI / 2 + deg_to_rad(25), 20);
    expect_point(bevel.end, -17.7197, 20);
    EXPECT_NEAR(bevel.length(), 41.9284, 1e-4);
}

TEST(JointSegments, ArcAngleConstraintAndMirror) {
    // Beginning at 3π/2: the crossing inside the lower-left quadrant.
    Arc root{{0, 9}, 10, 3 * PI / 2, PI + 0.5, true};
    // Two angles reach y = 2, since sin = (2 - 9) / 10 = -0.7: about 5.51 and 3.92. The second one
    // lies in the quadrant the arc sweeps.
    const double a = root.calculate_angle_y_constraint(2);
    EXPECT_NEAR(root.calculate_point(a).y, 2, 1e-12);
    EXPECT_GT(a, PI);
    EXPECT_LT(a, 3 * PI / 2);
    // Beginning where sin is exactly 0: plain asin, clamped outside the circle.
    Arc flat{{0, 0}, 2, 0.0, 1.0, false};
    EXPECT_NEAR(flat.calculate_angle_y_constraint(1), PI / 6, 1e-12);
    EXPECT_NEAR(flat.calculate_angle_y_constraint(5), PI / 2, 1e-12);

    const Arc cw{{1, 2}, 3, 0.0, -PI / 2, true};
    // Mirroring across x = 0 maps an angle t to π - t, so 0 becomes π and -π/2 becomes 3π/2. The
    // sweep direction reverses too, otherwise the arc would cover the other part of the circle.
    const Arc m = cw.mirror(1, 0, 0);
    EXPECT_NEAR(m.beginning_angle, PI, 1e-12);
    EXPECT_NEAR(m.end_angle, 3 * PI / 2, 1e-12);
    EXPECT_FALSE(m.clockwise);
    EXPECT_EQ(m.radius, 3);
    expect_point(m.center, -1, 2);
    expect_point(m.beginning(), cw.beginning().mirror(1, 0, 0).x, cw.beginning().mirror(1, 0, 0).y);

    // Rotation is about the origin, so the centre moves as well: (1, 2) to (-2, 1), then by (1, 1)
    // to (-1, 2). The sweep direction stays.
    const Arc r = cw.rotate(PI / 2).translate({1, 1});
    EXPECT_NEAR(r.beginning_angle, PI / 2, 1e-12);
    EXPECT_NEAR(r.end_angle, 0, 1e-12);
    EXPECT_TRUE(r.clockwise);
    expect_point(r.center, -1, 2);
}

TEST(JointSegments, PolylineTransformsAndBox) {
    const PolyLine empty;
    expect_point(empty.beginning(), 0, 0);
    expect_point(empty.end(), 0, 0);
    BoundingBox box;
    empty.update_bounding_box(box);
    EXPECT_FALSE(box.has_points());

    const PolyLine pl{{{{1, 0}, 0.5}, {{2, 3}}}, true};
    const PolyLine m = pl.mirror(1, 0, 0);
    // A bulge's sign gives the side its arc bends to, so a mirror negates it and a rotation keeps
    // it.
    EXPECT_EQ(m.vertices[0].bulge, -0.5);
    EXPECT_TRUE(m.is_closed);
    expect_point(m.end(), -2, 3);
    const PolyLine r = pl.rotate(PI).translate({1, 1});
    EXPECT_EQ(r.vertices[0].bulge, 0.5);
    expect_point(r.beginning(), 0, 1);
    // Only vertex positions count; the bulge arc is not followed.
    pl.update_bounding_box(box);
    EXPECT_EQ(box.min_y, 0);
    EXPECT_EQ(box.max_x, 2);
}

TEST(JointSegments, OrientationLineNeverEnlargesBox) {
    const OrientationLine ol{{0, 0}, {-50, 0}};
    BoundingBox box;
    ol.update_bounding_box(box);
    EXPECT_LE(box.size(), 0);
    const OrientationLine m = ol.mirror(1, 0, 0);
    expect_point(m.end, 50, 0);
    EXPECT_EQ(m.line_weight, 10);
    EXPECT_EQ(m.line_lengths, (std::vector<double>{2.0, -1.0, 1.0, -1.0}));
}

TEST(JointSegmentsDxf, EntitiesWritten) {
    dxf::Document doc = dxf::new_document_r2010();
    dxf::Layout& block = doc.new_block("T");

    // DXF arcs run counter-clockwise, so a clockwise arc is written with its ends swapped: 270° to
    // 225° becomes 225° to 270°.
    const dxf::Entity& arc = Arc{{1, 1}, 2, 3 * PI / 2, 5 * PI / 4, true}.to_dxf(block, doc);
    ASSERT_TRUE(arc.is<dxf::Arc>());
    EXPECT_NEAR(arc.get<dxf::Arc>()->start_angle, 225, 1e-9);
    EXPECT_NEAR(arc.get<dxf::Arc>()->end_angle, 270, 1e-9);
    const dxf::Entity& ccw = Arc{{0, 0}, 1, 0.0, PI / 2, false}.to_dxf(block, doc);
    EXPECT_NEAR(ccw.get<dxf::Arc>()->start_angle, 0, 1e-9);
    EXPECT_NEAR(ccw.get<dxf::Arc>()->end_angle, 90, 1e-9);

    const dxf::Entity& pl = PolyLine{{{{0, 0}, 0.25}, {{1, 0}}, {{1, 1}}}, true}.to_dxf(block, doc);
    const auto* lw = pl.get<dxf::LwPolyline>();
    ASSERT_NE(lw, nullptr);
    ASSERT_EQ(lw->points.size(), 3u);
    EXPECT_EQ(lw->points[0].bulge, 0.25);
    EXPECT_EQ(lw->points[2].x, 1);
    EXPECT_TRUE(lw->closed);

    const dxf::Entity& line = Line{{0, 0}, {3, 4}}.to_dxf(block, doc);
    EXPECT_EQ(line.get<dxf::Line>()->end, (dxf::Vec2{3, 4}));
}

TEST(JointSegmentsDxf, DashedLinetypeCreatedOnce) {
    dxf::Document doc = dxf::new_document_r2010();
    dxf::Layout& msp = doc.modelspace();
    // This reference is read after a second entity has joined the same layout, so it must stay
    // valid while the layout grows.
    const dxf::Entity& a = OrientationLine{{0, 0}, {-30, 0}}.to_dxf(msp, doc);
    OrientationLine{{0, 0}, {30, 0}, 25}.to_dxf(msp, doc);
    int dashed = 0;
    for (const auto& lt : doc.linetypes)
        if (lt.name == "Dashed") ++dashed;
    EXPECT_EQ(dashed, 1);
    const dxf::Linetype* lt = doc.find_linetype("Dashed");
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->elements, (std::vector<double>{2.0, -1.0, 1.0, -1.0}));
    EXPECT_EQ(a.linetype, "Dashed");
    EXPECT_EQ(a.lineweight, 10);
    EXPECT_EQ(msp.entities().back().lineweight, 25);

    // A document that already has a "Dashed" linetype keeps its own pattern.
    dxf::Document other = dxf::new_document_r2010();
    // The leading 0.0 does not appear in the stored elements; only the values after it do.
    other.add_linetype("Dashed", {0.0, 5.0, -5.0});
    OrientationLine{{0, 0}, {1, 0}}.to_dxf(other.modelspace(), other);
    EXPECT_EQ(other.find_linetype("Dashed")->elements, (std::vector<double>{5.0, -5.0}));
}

}  // namespace
}  // namespace tavrin::joint
