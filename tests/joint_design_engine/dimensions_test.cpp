/*
 * Checks how the joint dimension types become DXF DIMENSION entities and how they behave when
 * mirrored, rotated or shifted. Rendering cases pass through written(), which draws one dimension
 * into a document's model space and hands back the stored entity for comparison. Transform cases
 * compare the dimension values directly and need no document. Degenerate geometry is expected to
 * fail while rendering.
 */
#include <gtest/gtest.h>

#include "joint_design_engine/dimensions/dimensions.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::ccw_sweep_deg;
using testing::expect_point;

// The DIMENSION entity as written, after rendering.
const dxf::Dimension& written(const Dimension& d, dxf::Document& doc) {
    // The returned reference points into the entity held by doc, so doc has to outlive each use of
    // it.
    const dxf::Entity& e = to_dxf(d, doc.modelspace(), doc);
    EXPECT_TRUE(e.is<dxf::Dimension>());
    return *e.get<dxf::Dimension>();
}

TEST(JointDimensions, LinearSideConvention) {
    struct Case {
        const char* what;
        Dimension dim;
        double line_x;  // x of the dimension line for these vertical cases
    };
    // The flag is relative to the direction from the first point to the second: false is right,
    // true is left. Going down, right is negative x, so distance 8 gives x = -8; going up, left
    // gives the same -8.
    const std::vector<Case> cases{
        {"downward, right side", AlignedDimension{{0, 20}, {0, -20}, false, 8.0}, -8},
        {"downward, left side", AlignedDimension{{0, 20}, {0, -20}, true, 8.0}, 8},
        {"upward, left side", AlignedDimension{{0, -20}, {0, 20}, true, 8.0}, -8},
        {"through the points", AlignedDimension{{0, -20}, {0, 20}, false, 0.0}, 0},
        // A groove's root face: 8 to the left of the face, over the plate.
        {"face line", LineLengthDimension{Line{{0, -18}, {0, -20}}, false, 8.0}, -8},
        // Mirrored across x = 0 the face dimension goes over the mirrored plate.
        {"mirrored face line", mirror(LineLengthDimension{Line{{0, -18}, {0, -20}}, false, 8.0}, 1, 0, 0), 8},
    };
    for (const auto& c : cases) {
        dxf::Document doc = dxf::new_document_r2010();
        const dxf::Dimension& d = written(c.dim, doc);
        EXPECT_EQ(d.kind, dxf::DimensionKind::Aligned) << c.what;
        EXPECT_NEAR(d.defpoint.x, c.line_x, 1e-9) << c.what;
        EXPECT_FALSE(d.block.empty()) << c.what << ": graphics rendered at once";
    }
}

TEST(JointDimensions, TextOverride) {
    struct Case {
        std::optional<std::string> override_text;
        std::string written_text;
    };
    // Without an override the entity carries "<>", the DXF placeholder for the measured value; a
    // typed range such as 2-4 is written as it stands.
    for (const Case& c : std::vector<Case>{{std::nullopt, "<>"}, {"", "<>"}, {"2-4", "2-4"}}) {
        dxf::Document doc = dxf::new_document_r2010();
        EXPECT_EQ(written(AlignedDimension{{0, 0}, {3, 0}, true, 4, c.override_text}, doc).text, c.written_text);
        EXPECT_EQ(written(LineLengthDimension{Line{{0, 0}, {0, 2}}, true, 4, c.override_text}, doc).text,
                  c.written_text);
    }
}

TEST(JointDimensions, MirrorKeepsMeaning) {
    const LineLengthDimension ll{Line{{0, 1}, {0, 2}}, true, 3.0, "x"};
    const auto llm = ll.mirror(1, 0, 0);
    // The line still runs upward after the reflection, so the flag has to flip for the dimension
    // to land on the mirrored side.
    EXPECT_FALSE(llm.above);
    EXPECT_EQ(llm.distance, 3.0);
    EXPECT_EQ(llm.text_override, "x");
    const AlignedDimension al{{1, 0}, {2, 0}, false, 2.0, "t"};
    const auto alm = al.mirror(1, 0, 0);
    EXPECT_FALSE(alm.above);
    expect_point(alm.point2, -2, 0);
    EXPECT_FALSE(al.rotate(PI).translate({1, 1}).above);

    const AngularDimension ang{{0, 0}, {0, 1}, {-1, 1}, 7.0, 2.0};
    // Seen from the centre, point1 lies at 90° and point2 at 135°. The angle runs
    // counter-clockwise between them, and location() sits halfway, at 112.5°.
    EXPECT_NEAR(ccw_sweep_deg(ang.center, ang.point1, ang.point2), 45, 1e-9);
    const Point2D loc = ang.location();
    EXPECT_NEAR(rad_to_deg(std::atan2(loc.y, loc.x)), 112.5, 1e-9);
    EXPECT_NEAR(loc.length(), 7.0, 1e-9);

    const AngularDimension angm = ang.mirror(1, 0, 0);
    // A reflection reverses the turning sense, so the points swap: (-1, 1) becomes the new first
    // point (1, 1). Unswapped, the sweep would be 315° instead of 45°.
    expect_point(angm.point1, 1, 1);
    expect_point(angm.point2, 0, 1);
    EXPECT_NEAR(ccw_sweep_deg(angm.center, angm.point1, angm.point2), 45, 1e-9);
    EXPECT_EQ(angm.radius, 7.0);
    EXPECT_EQ(angm.extension_line_gap, 2.0);
}

TEST(JointDimensions, AngularAndRadiusWritten) {
    dxf::Document doc = dxf::new_document_r2010();
    const dxf::Dimension& a = written(AngularDimension{{0, 0}, {0, 1}, {-1, 1}, 7.0, 2.0}, doc);
    EXPECT_EQ(a.kind, dxf::DimensionKind::Angular3P);
    // The extension line gap travels as a DIMEXO override on the entity; with no gap given, no
    // override is written.
    ASSERT_EQ(a.overrides.size(), 1u);
    EXPECT_EQ(a.overrides[0], (dxf::DimOverride{"DIMEXO", 2.0}));
    EXPECT_EQ(a.defpoint4, (dxf::Vec2{0, 0}));
    EXPECT_NEAR(a.measurement, PI / 4, 1e-9);

    const dxf::Dimension& no_gap = written(AngularDimension{{0, 0}, {1, 0}, {0, 1}, 5.0}, doc);
    EXPECT_TRUE(no_gap.overrides.empty());

    // The true flag makes the arc run clockwise, from 270° down to 225°, so the leader points at
    // its middle, 247.5°.
    const ArcRadiusDimension rd{Arc{{0, 0}, 4, 3 * PI / 2, 5 * PI / 4, true}};
    EXPECT_NEAR(rd.leader_angle_deg(), 247.5, 1e-9);
    const dxf::Dimension& r = written(rd, doc);
    EXPECT_EQ(r.kind, dxf::DimensionKind::Radius);
    const double dir = rad_to_deg(std::atan2(r.defpoint4.y - r.defpoint.y, r.defpoint4.x - r.defpoint.x));
    EXPECT_NEAR(normalize_angle_deg(dir), 247.5, 1e-6);
    EXPECT_NEAR(std::hypot(r.defpoint4.x, r.defpoint4.y), 4.0, 1e-9);
}

TEST(JointDimensions, DegenerateDimensionRaisesDivisionByZero) {
    dxf::Document doc = dxf::new_document_r2010();
    EXPECT_THROW(written(AlignedDimension{{1, 1}, {1, 1}, true, 2.0}, doc), dxf::DivisionByZero);
    EXPECT_THROW(written(ArcRadiusDimension{Arc{{0, 0}, 0.0, 0, 1, false}}, doc), dxf::DivisionByZero);
}

}  // namespace
}  // namespace tavrin::joint
