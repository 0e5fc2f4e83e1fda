/*
 * Checks the geometry of single weld components (plates, edges, pipe, grooves) against coordinates
 * worked out by hand. A test sets parameters, then reads the outline, dimensions and label
 * position; the first read after a change rebuilds them, so results are compared after the last
 * setter, not in between. The outline comes first among the segments and an orientation line,
 * where there is one, second. The dimensions are read by index, so their order is part of what is
 * pinned down here. The last test covers the step from a component to a placed copy, which keeps
 * the geometry but no longer reacts to parameters.
 */
#include <gtest/gtest.h>

#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/components/plate_components.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::ccw_sweep_deg;
using testing::expect_point;

// Fetches the outline by its place as first segment. For a component that draws nothing, at(0)
// throws and so fails the test. The reference points into the component, so the component must
// outlive it, and after a parameter change the outline is fetched again.
const PolyLine& outline(const ComponentBase& c) {
    const PolyLine* pl = std::get_if<PolyLine>(&c.segments().at(0));
    EXPECT_NE(pl, nullptr);
    return *pl;
}

// Compares positions only; arc bulges are checked apart, where a test has them. The size assertion
// leaves just this helper, not the calling test, and keeps the loop from indexing past the shorter
// list.
void expect_vertices(const PolyLine& pl, const std::vector<Point2D>& expected) {
    ASSERT_EQ(pl.vertices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expect_point(pl.vertices[i].position, expected[i].x, expected[i].y);
    }
}

// Reads a dimension as a given kind. A function returning a reference cannot use the ASSERT
// macros, so a wrong kind throws instead; googletest reports that as a failure of the running
// test. A changed order of dimensions shows up here first.
template <class T>
const T& dim_at(const ComponentBase& c, std::size_t i) {
    const T* d = std::get_if<T>(&c.dimensions().at(i));
    if (d == nullptr) throw std::logic_error("dimension " + std::to_string(i) + " has another kind");
    return *d;
}

// Defaults the butt joint gives its grooves.
YComponent default_y(int number = 1) {
    // A face of 2 leaves 38 of the 40 thickness to the bevel, which at 25° runs back 38 × tan 25°
    // = 17.7197. That number returns in the expectations below.
    YComponent y;
    y.set_thickness(40);
    y.set_face(2);
    y.set_top_angle(deg_to_rad(25));
    y.set_number(number);
    return y;
}

// Same plate, face and bevel as the Y groove, so the two outlines differ only by the rounding of
// radius 5 at the root.
UComponent default_u() {
    UComponent u;
    u.set_thickness(40);
    u.set_face(2);
    u.set_top_angle(deg_to_rad(25));
    u.set_top_radius(5);
    return u;
}

// A plate hangs below y = 0: its upper surface lies on the axis and its body reaches down by the
// thickness.
TEST(JointPlateComponents, PlateOutlineLabelAndDimension) {
    PlateComponent p;
    p.set_thickness(10);
    p.set_length(50);
    p.set_alignment(0.5);
    ASSERT_EQ(p.segments().size(), 1u);  // no orientation line
    // Alignment 0.5 puts half of the length 50 on either side of x = 0. The first corner is
    // repeated at the end although the outline is also flagged closed, hence five vertices for
    // four corners.
    expect_vertices(outline(p), {{-25, 0}, {25, 0}, {25, -10}, {-25, -10}, {-25, 0}});
    EXPECT_TRUE(outline(p).is_closed);
    // The label stands 15 % of the length in from the left end, −25 + 7.5, and halfway down the
    // thickness.
    expect_point(p.label_position(), -17.5, -5);
    ASSERT_EQ(p.dimensions().size(), 1u);
    // The thickness is measured across the free end and drawn beyond it, off the plate.
    const auto& d = dim_at<LineLengthDimension>(p, 0);
    expect_point(d.line.beginning, -25, 0);
    expect_point(d.line.end, -25, -10);
    EXPECT_FALSE(d.above);
    EXPECT_TRUE(d.outside_material);
    EXPECT_LT(d.signed_distance(), 0);
    EXPECT_EQ(p.name(), "PlateComponent");
}

TEST(JointPlateComponents, IEdgeAndLazyRebuild) {
    IComponent i;
    i.set_thickness(40);
    i.set_width(30);
    i.set_bevel_angle(0);
    ASSERT_EQ(i.segments().size(), 2u);
    expect_vertices(outline(i), {{-30, 20}, {0, 20}, {0, -20}, {-30, -20}});
    EXPECT_FALSE(outline(i).is_closed);
    const auto& ol = std::get<OrientationLine>(i.segments()[1]);
    expect_point(ol.beginning, 0, 0);
    expect_point(ol.end, -30, 0);
    expect_point(i.label_position(), -21, 0);
    // The reads above have rebuilt the component and cleared the flag.
    EXPECT_FALSE(i.is_dirty());

    i.set_thickness(40);  // same value: nothing to rebuild
    EXPECT_FALSE(i.is_dirty());
    i.set_width(-1);  // invalid: keeps the previous outline
    // The setter accepts the bad value and only marks the component dirty; validity is judged at
    // the next read. That read clears the flag even though the rebuild fails.
    EXPECT_TRUE(i.is_dirty());
    expect_vertices(outline(i), {{-30, 20}, {0, 20}, {0, -20}, {-30, -20}});
    EXPECT_FALSE(i.is_dirty());
    i.set_width(20);
    expect_point(outline(i).vertices[0].position, -20, 20);

    // The bevel pivots about the middle of the end face: half the thickness, 5, times tan 45°
    // moves the top corner to −5 and the bottom one to 5. The width counts from the origin, not
    // from the bevel, so with width 5 the first two vertices coincide and are still both kept.
    IComponent tilted;
    tilted.set_thickness(10);
    tilted.set_width(5);
    tilted.set_bevel_angle(PI / 4);
    expect_vertices(outline(tilted), {{-5, 5}, {-5, 5}, {5, -5}, {-5, -5}});

    // With no earlier valid outline to fall back on, the lists stay empty and the label sits at
    // the origin.
    IComponent never_valid;
    never_valid.set_thickness(-1);
    EXPECT_TRUE(never_valid.segments().empty());
    EXPECT_TRUE(never_valid.dimensions().empty());
    expect_point(never_valid.label_position(), 0, 0);
}

// Both bends share the centre (−4, 0): the inner one has radius r = 2, the outer one r + t = 4.
// The straight part of 10 therefore ends at −(10 + 2 + 2) = −14.
TEST(JointPlateComponents, FlangedPlateDefaults) {
    FlangedPlateComponent f;  // t = 2, r = 2, L = 10
    const PolyLine& pl = outline(f);
    expect_vertices(pl, {{-14, -2}, {-4, -2}, {-2, 0}, {0, 0}, {-4, -4}, {-14, -4}});
    // A bulge is the tangent of a quarter of the arc's sweep, here 90° / 4 = π/8, positive when
    // the arc runs counter-clockwise. The outline goes out along the inner bend and back along the
    // outer one, so the signs differ.
    EXPECT_NEAR(pl.vertices[1].bulge, std::tan(PI / 8), 1e-12);
    EXPECT_NEAR(pl.vertices[3].bulge, -std::tan(PI / 8), 1e-12);
    const auto& ol = std::get<OrientationLine>(f.segments().at(1));
    expect_point(ol.beginning, 0, -3);
    expect_point(ol.end, -14, -3);
    expect_point(f.label_position(), -16.8, -3);
    ASSERT_EQ(f.dimensions().size(), 2u);
    expect_point(dim_at<LineLengthDimension>(f, 0).line.beginning, -14, -2);
    // The dimension describes the same bend as the outline's second vertex, but from its upper end
    // down, hence clockwise.
    const Arc& inner = dim_at<ArcRadiusDimension>(f, 1).arc;
    EXPECT_EQ(inner.radius, 2);
    expect_point(inner.center, -4, 0);
    expect_point(inner.beginning(), -2, 0);
    expect_point(inner.end(), -4, -2);
    EXPECT_TRUE(inner.clockwise);
}

// This plate stands on y = 0 and reaches up by its thickness. Without bevel and offset it has its
// thickness dimension alone; the two together raise the count to three.
TEST(JointPlateComponents, CornerOpenPlateDimensions) {
    CornerWeldOpenPlateComponent plain;
    plain.set_thickness(10);
    plain.set_width(30);
    expect_vertices(outline(plain), {{-30, 10}, {0, 10}, {0, 0}, {-30, 0}});
    ASSERT_EQ(plain.dimensions().size(), 1u);
    expect_point(dim_at<LineLengthDimension>(plain, 0).line.beginning, -30, 10);
    expect_point(plain.label_position(), -21, 5);
    EXPECT_EQ(plain.name(), "OpenPlateComponent");

    CornerWeldOpenPlateComponent shaped;
    shaped.set_thickness(10);
    shaped.set_width(30);
    shaped.set_bevel_angle(deg_to_rad(30));
    shaped.set_delta_x(-3);
    // The bevel leans back by 10 × tan 30° = 5.7735 and the offset shifts the whole plate by −3.
    // The upper edge keeps its full width of 30, from −38.7735 to −8.7735.
    const double dx = std::tan(deg_to_rad(30)) * 10;
    expect_vertices(outline(shaped), {{-33 - dx, 10}, {-3 - dx, 10}, {-3, 0}, {-33 - dx, 0}});
    ASSERT_EQ(shaped.dimensions().size(), 3u);
    const auto& ang = dim_at<AngularDimension>(shaped, 0);
    EXPECT_NEAR(ccw_sweep_deg(ang.center, ang.point1, ang.point2), 30, 1e-9);
    EXPECT_EQ(ang.radius, 15);
    EXPECT_EQ(ang.extension_line_gap, 2);
    const auto& off = dim_at<LineLengthDimension>(shaped, 1);
    expect_point(off.line.beginning, -3, 0);
    expect_point(off.line.end, 0, 0);
    EXPECT_TRUE(off.above);
    EXPECT_EQ(off.distance, 23);

    CornerWeldOpenPlateComponent bad;
    bad.set_bevel_angle(2.0);  // beyond π/2
    EXPECT_TRUE(bad.segments().empty());
}

// The factory loop runs over the list of all types, so a type added there must also be creatable,
// carry its number and survive the round trip through its string.
TEST(JointPlateComponents, PipeDrawsNothingAndFactoryNamesKinds) {
    PipeComponent pipe;
    EXPECT_TRUE(pipe.segments().empty());
    EXPECT_TRUE(pipe.dimensions().empty());
    for (ComponentType t : ALL_COMPONENT_TYPES) {
        auto c = create_component(t, 2);
        EXPECT_EQ(c->component_type(), t);
        EXPECT_EQ(c->number(), 2);
        EXPECT_EQ(parse_component_type(to_string(t)), t);
    }
    // The type string and the component's name are separate things: this type answers with a name
    // that lacks the prefix.
    EXPECT_EQ(create_component("CornerWeldOpenPlate")->name(), "OpenPlateComponent");
    try {
        create_component("plate");
        FAIL() << "lower-case type accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown component type: plate");
    }
}

// Three outcomes are kept apart: true for a parameter the component has, false for one it lacks,
// and an exception when the name fits but the value cannot be read as a number.
TEST(JointPlateComponents, SetParameterByName) {
    IComponent i;
    EXPECT_TRUE(i.set_parameter("width", 12.0));
    EXPECT_EQ(i.width(), 12);
    EXPECT_FALSE(i.set_parameter("face", 1.0));
    EXPECT_TRUE(i.set_parameter("horizontal_line_length", 3.0));
    EXPECT_EQ(i.horizontal_line_length(), 3);
    EXPECT_THROW(i.set_parameter("thickness", std::string("abc")), std::invalid_argument);
    EXPECT_FALSE(i.set_parameter("face_text", std::string("x")));  // only grooves have it
}

TEST(JointGrooveComponents, DefaultYGroove) {
    for (int number : {1, 2}) {
        SCOPED_TRACE(number);
        YComponent y = default_y(number);
        const PolyLine& pl = outline(y);
        // The plate continues 10 beyond the bevel's upper end, giving −27.7197. The vertex at the
        // top of the root face appears twice, so a Y outline has six vertices like the X one.
        expect_vertices(pl, {{-27.7197, 20}, {-17.7197, 20}, {0, -18}, {0, -18}, {0, -20}, {-27.7197, -20}});
        expect_point(y.label_position(), -19.4038, 0);
        expect_point(std::get<OrientationLine>(y.segments().at(1)).end, -27.7197, 0);
        ASSERT_EQ(y.dimensions().size(), 3u);
        const auto& face = dim_at<LineLengthDimension>(y, 0);
        expect_point(face.line.beginning, 0, -18);
        expect_point(face.line.end, 0, -20);
        EXPECT_FALSE(face.above);
        EXPECT_EQ(face.distance, 8);
        const auto& ang = dim_at<AngularDimension>(y, 1);
        expect_point(ang.center, 0, -18);
        expect_point(ang.point1, 0, 20);
        EXPECT_NEAR(ccw_sweep_deg(ang.center, ang.point1, ang.point2), 25, 1e-9);
        // The arc lies just beyond the bevel, whose length is 38 / cos 25° = 41.9284. The extra
        // depends on the component's number, so the arcs of the two sides of a joint get different
        // radii.
        EXPECT_NEAR(ang.radius, 41.9284 + (number == 1 ? 5.0 : 2.5), 1e-4);
        EXPECT_EQ(ang.extension_line_gap, 2);
        const auto& th = dim_at<LineLengthDimension>(y, 2);
        expect_point(th.line.beginning, -27.7197, 20);
        expect_point(th.line.end, -27.7197, -20);
    }
}

// A face of 0 collapses three vertices into one point without removing them. The dimension of the
// face does go, which moves the angle from index 1 to index 0.
TEST(JointGrooveComponents, YWithoutFaceAndFaceText) {
    YComponent y = default_y();
    y.set_face(0);
    const PolyLine& pl = outline(y);
    EXPECT_EQ(pl.vertices[2].position, pl.vertices[3].position);
    EXPECT_EQ(pl.vertices[3].position, pl.vertices[4].position);
    ASSERT_EQ(y.dimensions().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<AngularDimension>(y.dimensions()[0]));

    // The text changes only what is printed; the face is still drawn with the number 3.
    YComponent ranged = default_y();
    ranged.set_face(3);
    ranged.set_face_text("2-4");
    const auto& face = dim_at<LineLengthDimension>(ranged, 0);
    EXPECT_EQ(face.text_override, "2-4");
    EXPECT_NEAR(face.line.length(), 3, 1e-12);

    YComponent too_high = default_y();
    too_high.set_face(41);
    EXPECT_TRUE(too_high.segments().empty());
}

TEST(JointGrooveComponents, DefaultUGrooveExtended) {
    UComponent u = default_u();
    const PolyLine& pl = outline(u);
    // The root arc has its centre at (0, −13), a radius above the face. It meets the bevel
    // tangentially at 25°, at (−5 cos 25°, −13 − 5 sin 25°) = (−4.5315, −15.1131), after a sweep
    // of 90° − 25° = 65°. A quarter of that, 16.25°, gives the bulge.
    expect_vertices(pl, {{-30.9050, 20}, {-20.9050, 20}, {-4.5315, -15.1131}, {0, -18}, {0, -20}, {-30.9050, -20}});
    EXPECT_NEAR(pl.vertices[2].bulge, std::tan(deg_to_rad(16.25)), 1e-12);
    EXPECT_NEAR(pl.vertices[2].bulge, 0.29147, 1e-5);
    ASSERT_EQ(u.dimensions().size(), 4u);
    const Arc& root = dim_at<ArcRadiusDimension>(u, 1).arc;
    EXPECT_NEAR(rad_to_deg(root.beginning_angle - root.end_angle), 65, 1e-9);
    const auto& ang = dim_at<AngularDimension>(u, 2);
    EXPECT_NEAR(ccw_sweep_deg(ang.center, ang.point1, ang.point2), 25, 1e-9);
    const double ae = Point2D{-4.5315, -15.1131}.distance({-20.9050, 20});
    EXPECT_NEAR(ang.radius, ae + 5, 1e-3);
}

// The arc's centre is at y = −2 + 1 + 10 = 9, so the bevel would start at 9 − 10 sin 25° = 4.77,
// above the surface at y = 2. The arc is cut off at the surface instead, and with the straight
// bevel its vertex and its angle dimension drop out.
TEST(JointGrooveComponents, UGrooveCutAtSurface) {
    UComponent u;
    u.set_thickness(4);
    u.set_face(1);
    u.set_top_radius(10);
    u.set_top_angle(deg_to_rad(25));
    const PolyLine& pl = outline(u);
    ASSERT_EQ(pl.vertices.size(), 5u);  // no extension vertex
    const Point2D a = pl.vertices[1].position;
    EXPECT_NEAR(a.y, 2, 1e-12);
    EXPECT_NEAR(a.distance({0, 9}), 10, 1e-12);
    expect_point(pl.vertices[0].position, a.x - 10, 2);
    ASSERT_EQ(u.dimensions().size(), 3u);  // face, radius, thickness: no angle
    const Arc& root = dim_at<ArcRadiusDimension>(u, 1).arc;
    EXPECT_NEAR(std::tan((3 * PI / 2 - root.end_angle) / 4), pl.vertices[1].bulge, 1e-12);
}

// The root face spans the centre ± half its height and must stay within the thickness. With face
// 10 in a 40 plate, centre 4 reaches −1 and centre 36 reaches 41, while 20 fits.
TEST(JointGrooveComponents, XAndDuValidity) {
    XComponent x;
    x.set_thickness(40);
    x.set_face(10);
    x.set_center(4);  // smaller than half the face
    EXPECT_TRUE(x.segments().empty());
    x.set_center(20);
    EXPECT_EQ(outline(x).vertices.size(), 6u);
    x.set_center(36);  // centre + face/2 beyond the thickness: keeps the previous outline
    expect_point(outline(x).vertices[2].position, 0, 5);

    DUComponent du;
    du.set_thickness(10);
    du.set_face(2);
    du.set_center(0.5);
    EXPECT_TRUE(du.segments().empty());
}

// Every angle dimension of every groove kind measures its bevel as a counter-clockwise sweep,
// also after the mirror that places the second component of a butt joint.
TEST(JointGrooveComponents, AngleDimensionsSweepTheBevel) {
    struct Case {
        const char* what;
        std::unique_ptr<ComponentBase> c;
        std::vector<double> angles_deg;
        std::size_t vertex_count;
    };
    // The cases own their components through unique_ptr, so they are moved in one by one; an
    // initializer list would have to copy them. X and DU get unequal angles, in opposite order, so
    // that swapped sides show.
    std::vector<Case> cases;
    {
        auto x = std::make_unique<XComponent>();
        x->set_thickness(40), x->set_face(2), x->set_center(20);
        x->set_top_angle(deg_to_rad(25)), x->set_bottom_angle(deg_to_rad(30));
        cases.push_back({"X", std::move(x), {25, 30}, 6});
    }
    {
        auto du = std::make_unique<DUComponent>();
        du->set_thickness(40), du->set_face(2), du->set_center(20);
        du->set_top_angle(deg_to_rad(30)), du->set_bottom_angle(deg_to_rad(25));
        du->set_top_radius(5), du->set_bottom_radius(5);
        cases.push_back({"DU", std::move(du), {30, 25}, 8});
    }
    cases.push_back({"Y", std::make_unique<YComponent>(default_y()), {25}, 6});
    cases.push_back({"U", std::make_unique<UComponent>(default_u()), {25}, 6});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outline(*c.c).vertices.size(), c.vertex_count);
        // The cast gives both elements of the list one type, without which the loop could not
        // deduce it. A mirror reverses the sense of rotation: unless the end points change places,
        // a sweep of 25° would come back as 335°.
        for (const ComponentBase& placed : {static_cast<const ComponentBase&>(*c.c), c.c->mirror(1, 0, 0)}) {
            std::vector<double> seen;
            for (const auto& d : placed.dimensions())
                if (const auto* a = std::get_if<AngularDimension>(&d))
                    seen.push_back(ccw_sweep_deg(a->center, a->point1, a->point2));
            ASSERT_EQ(seen.size(), c.angles_deg.size());
            for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], c.angles_deg[i], 1e-9);
        }
    }
}

TEST(JointGrooveComponents, DuOutlineIsSymmetricForEqualSides) {
    DUComponent du;
    du.set_thickness(40), du.set_face(2), du.set_center(20);
    du.set_top_angle(deg_to_rad(25)), du.set_bottom_angle(deg_to_rad(25));
    du.set_top_radius(5), du.set_bottom_radius(5);
    const PolyLine& pl = outline(du);
    ASSERT_EQ(pl.vertices.size(), 8u);
    // The outline runs from the upper far end through the root to the lower far end, so vertex i
    // has its counterpart at 7 − i.
    for (std::size_t i = 0; i < 4; ++i) {
        const Point2D top = pl.vertices[i].position, bottom = pl.vertices[7 - i].position;
        expect_point(bottom, top.x, -top.y);
    }
    // The top arc runs from At to F1, the bottom arc from F0 to Ab: same bulge.
    EXPECT_NEAR(pl.vertices[2].bulge, pl.vertices[4].bulge, 1e-12);
    EXPECT_NEAR(pl.vertices[2].bulge, std::tan(deg_to_rad(65) / 4), 1e-12);
    EXPECT_EQ(du.dimensions().size(), 7u);
}

TEST(JointComponents, PlacementFreezesAResult) {
    YComponent y = default_y(2);
    const ComponentBase placed = y.manipulate(0.0, {1, 0}, 1, 0, 0);
    EXPECT_EQ(placed.name(), "YComponent");
    EXPECT_EQ(placed.number(), 2);
    EXPECT_EQ(placed.component_type(), ComponentType::Y);
    EXPECT_FALSE(placed.is_dirty());
    // The mirror in x = 0 comes before the shift: −17.7197 becomes 17.7197 and then 18.7197. The
    // other order would end at 16.7197.
    expect_point(outline(placed).vertices[1].position, 17.7197 + 1, 20);
    expect_point(placed.label_position(), 19.4038 + 1, 0);
    EXPECT_EQ(placed.dimensions().size(), y.dimensions().size());
    // Mirrored dimension of the root face stays over the (mirrored) plate.
    EXPECT_TRUE(std::get<LineLengthDimension>(placed.dimensions()[0]).above);
    // Frozen: parameters do not reach a result component.
    ComponentBase copy = placed;
    EXPECT_FALSE(copy.set_parameter("thickness", 1.0));
    EXPECT_EQ(outline(copy).vertices.size(), 6u);

    // Without a mirror line only rotation and translation apply.
    const ComponentBase turned = y.manipulate(PI, {0, 0}, 0, 0, 0);
    // Both coordinates change sign, which tells the half turn from a mirror, where y would have
    // stayed at 20.
    expect_point(outline(turned).vertices[1].position, 17.7197, -20);

    // The box ignores the orientation line and the unplaced component is unchanged.
    const BoundingBox box = y.compute_bounding_box();
    EXPECT_NEAR(box.min_x, -27.7197, 1e-4);
    EXPECT_EQ(box.max_x, 0);
    expect_point(outline(y).vertices[1].position, -17.7197, 20);
}

}  // namespace
}  // namespace tavrin::joint
