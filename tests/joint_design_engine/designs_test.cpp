/*
 * Checks whole joints: which components a design accepts, how it places them and which dimensions
 * and labels it adds. A design is built from two component types and a parameter map;
 * set_component_transformations works out angles, shifts and mirror lines, result_component1 and
 * result_component2 return the placed copies, and add_additional_dimensions appends the gap,
 * offset and angle dimensions that belong to the joint rather than to one component. Parameters
 * reach both components unless their name starts with c1_ or c2_. The dimensions are read by
 * index, so the order in which a design appends them matters here.
 */
#include <gtest/gtest.h>

#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/designs/design_base.hpp"
#include "joint_design_engine/engine.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::ccw_sweep_deg;
using testing::expect_point;
using T = ComponentType;

// An empty type leaves a slot as the design's constructor set it up, and an empty map leaves the
// defaults of the design in force.
std::unique_ptr<DesignBase> configured(DesignType d, std::optional<T> c1, std::optional<T> c2,
                                       const ParamMap& params = {}) {
    return create_configured_design(d, c1, c2, params);
}

// Strings and list are compared index by index, so reordering the list of design types fails here
// as surely as renaming one. The lookup is case-sensitive, and the exact message is checked
// because EXPECT_THROW would only see the type of the exception.
TEST(JointDesigns, TypeStringsAndFactory) {
    const std::vector<std::string_view> values{"ButtWeld", "FilletWeld", "CornerWeld", "OverlapWeld", "FlangedWeld"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(to_string(ALL_DESIGN_TYPES[i]), values[i]);
        EXPECT_EQ(create_design(values[i])->design_type(), ALL_DESIGN_TYPES[i]);
    }
    try {
        create_design("buttweld");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown design type: buttweld");
    }
    // Constructors install their own components.
    auto butt = create_design(DesignType::BUTT_WELD);
    // A butt joint has no component until one is chosen, while a fillet joint brings its base
    // plate in slot 1 and waits for the second. The remaining three fill slot 2 by themselves,
    // numbered 2.
    EXPECT_EQ(butt->component1(), nullptr);
    EXPECT_EQ(butt->component2(), nullptr);
    auto fillet = create_design(DesignType::FILLET_WELD);
    ASSERT_NE(fillet->component1(), nullptr);
    EXPECT_EQ(fillet->component1()->component_type(), T::PLATE);
    EXPECT_EQ(fillet->component2(), nullptr);
    for (DesignType d : {DesignType::CORNER_WELD, DesignType::OVERLAP_WELD, DesignType::FLANGED_WELD}) {
        auto design = create_design(d);
        ASSERT_NE(design->component2(), nullptr);
        EXPECT_EQ(design->component2()->number(), 2);
    }
}

// These counts also feed the clearance test: 11 butt, 5 fillet and 1 flanged combination, with one
// each for corner and overlap, make the 19 it multiplies by its three thicknesses. A new
// combination changes both places.
TEST(JointDesigns, CombinationsAndValidity) {
    auto butt = create_design(DesignType::BUTT_WELD);
    ASSERT_EQ(butt->possible_combinations().size(), 11u);
    EXPECT_EQ(butt->possible_combinations().front(), (ComponentPair{T::I, T::I}));
    EXPECT_EQ(butt->possible_combinations().back(), (ComponentPair{T::DU, T::DU}));
    EXPECT_TRUE(butt->is_valid_combination(T::Y, T::I));  // either order
    EXPECT_FALSE(butt->is_valid_combination(T::Y, T::X));
    // With a single argument the question is whether the type has a place in this design at all:
    // DU does in a butt joint, a plate does not.
    EXPECT_TRUE(butt->is_valid_combination(T::DU));
    EXPECT_FALSE(butt->is_valid_combination(T::PLATE));
    auto flanged = create_design(DesignType::FLANGED_WELD);
    EXPECT_EQ(flanged->possible_combinations(), (std::vector<ComponentPair>{{T::FLANGED_PLATE, T::FLANGED_PLATE}}));
    EXPECT_EQ(create_design(DesignType::FILLET_WELD)->possible_combinations().size(), 5u);
}

TEST(JointDesigns, DefaultComponentsPerDesign) {
    // The fillet joint swaps the X angles compared with the butt joint.
    auto butt = configured(DesignType::BUTT_WELD, T::X, T::X);
    auto fillet = configured(DesignType::FILLET_WELD, T::X, T::X);
    // The two angles differ, 25° and 30°, so a design that mixed up top and bottom would be
    // noticed.
    const auto& bx = dynamic_cast<const XComponent&>(*butt->component1());
    const auto& fx = dynamic_cast<const XComponent&>(*fillet->component2());
    EXPECT_NEAR(bx.top_angle(), deg_to_rad(25), 1e-12);
    EXPECT_NEAR(bx.bottom_angle(), deg_to_rad(30), 1e-12);
    EXPECT_NEAR(fx.top_angle(), deg_to_rad(30), 1e-12);
    EXPECT_NEAR(fx.bottom_angle(), deg_to_rad(25), 1e-12);
    // Slot 1 of the fillet joint is always the plate.
    EXPECT_EQ(fillet->component1()->component_type(), T::PLATE);
    // Types a design has no default for leave the slot empty; others take any type.
    EXPECT_EQ(configured(DesignType::BUTT_WELD, T::PLATE, T::I)->component1(), nullptr);
    EXPECT_EQ(configured(DesignType::FILLET_WELD, T::PLATE, T::PIPE)->component2(), nullptr);
    EXPECT_EQ(configured(DesignType::OVERLAP_WELD, T::Y, T::I)->component2()->component_type(), T::PLATE);
    EXPECT_EQ(configured(DesignType::CORNER_WELD, T::I, T::I)->component1()->component_type(),
              T::CORNER_WELD_OPEN_PLATE);
}

TEST(JointDesigns, ButtPlacementAndDimensions) {
    auto d = configured(DesignType::BUTT_WELD, T::Y, T::Y, {{"gap", 2.0}});
    d->set_component_transformations();
    // The gap of 2 is split evenly, so the joint stays centred on x = 0. Both components are drawn
    // with their body to the left; the mirror line x = 0 (a2 = 1, b2 = 0) turns the second one to
    // the right, while a1 = 0 shows that the first is not mirrored.
    expect_point(d->translation1, -1, 0);
    expect_point(d->translation2, 1, 0);
    EXPECT_EQ(d->a2, 1);
    EXPECT_EQ(d->b2, 0);
    EXPECT_EQ(d->a1, 0);
    // The mirrored Y: its bevel end at +17.7197 shifted by the half gap.
    const auto r2 = d->result_component2();
    expect_point(std::get<PolyLine>(r2->segments()[0]).vertices[1].position, 18.7197, 20);

    d->add_additional_dimensions();
    ASSERT_EQ(d->dimensions.size(), 2u);
    // The V's included angle (2 × 25°) at the point where the two bevels meet below the roots.
    const auto& v = std::get<AngularDimension>(d->dimensions[1]);
    EXPECT_NEAR(ccw_sweep_deg(v.center, v.point1, v.point2), 50, 1e-9);
    // The roots end at (±1, −18). Lines at 25° to the vertical that are 1 away from the axis there
    // meet 1 / tan 25° = 2.1445 further down, at y = −20.1445. That is below the plate, because
    // the gap keeps the bevels apart.
    expect_point(v.center, 0, -18 - 1 / std::tan(deg_to_rad(25)));
    EXPECT_GT(v.radius, v.center.distance(v.point1));
    const auto& gap = std::get<AlignedDimension>(d->dimensions[0]);
    expect_point(gap.point1, -1, 0);
    expect_point(gap.point2, 1, 0);
    EXPECT_FALSE(gap.above);
    EXPECT_EQ(gap.distance, 26);

    // The offset is split like the gap: component 1 goes up by 2 and component 2 down by 2. Only
    // one side has a bevel, so there is no included angle and the offset dimension takes index 1.
    auto offset = configured(DesignType::BUTT_WELD, T::I, T::Y, {{"gap", 3.0}, {"delta_y", 4.0}});
    offset->set_component_transformations();
    expect_point(offset->translation1, -1.5, 2);
    expect_point(offset->translation2, 1.5, -2);
    offset->add_additional_dimensions();
    ASSERT_EQ(offset->dimensions.size(), 2u);
    const auto& dy = std::get<AlignedDimension>(offset->dimensions[1]);
    expect_point(dy.point1, 0, -2);
    expect_point(dy.point2, 0, 2);
    EXPECT_TRUE(dy.above);
    EXPECT_EQ(dy.distance, 5.5);

    // One slot empty: only the mirrored I edge, and y_min counts the empty slot as 0.
    auto half = configured(DesignType::BUTT_WELD, T::PLATE, T::I, {{"gap", 2.0}});
    // An empty slot yields an empty optional rather than a component without segments, so callers
    // have to test it before use.
    EXPECT_FALSE(half->result_component1().has_value());
    ASSERT_TRUE(half->result_component2().has_value());
    EXPECT_EQ(half->result_component2()->name(), "IComponent");
    half->add_additional_dimensions();
    EXPECT_EQ(std::get<AlignedDimension>(half->dimensions[0]).distance, 26);
}

// The included angle is the sum of both bevels and is drawn only where two straight bevels face
// each other: 2 × 25° = 50° on top and, for X, 2 × 30° = 60° below. All cases get the same two
// parameters; the Y simply has no use for the bottom angle.
TEST(JointDesigns, IncludedAnglesOfButtGrooves) {
    struct Case {
        ComponentType c1, c2;
        std::vector<double> included_deg;  // top V, then bottom V
    };
    for (const Case& c : std::vector<Case>{{T::Y, T::Y, {50}},
                                           {T::X, T::X, {50, 60}},
                                           {T::I, T::Y, {}},   // one bevel: its own angle says it all
                                           {T::U, T::U, {}}}) {
        auto d = configured(DesignType::BUTT_WELD, c.c1, c.c2, {{"top_angle_deg", 25.0}, {"bottom_angle_deg", 30.0}});
        d->add_additional_dimensions();
        std::vector<double> got;
        // The gap dimension may stand in the same list, so the angles are picked out by kind,
        // keeping their order of top before bottom.
        for (const auto& dim : d->dimensions)
            if (const auto* a = std::get_if<AngularDimension>(&dim))
                got.push_back(ccw_sweep_deg(a->center, a->point1, a->point2));
        ASSERT_EQ(got.size(), c.included_deg.size()) << to_string(c.c1) << to_string(c.c2);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.included_deg[i], 1e-9);
    }
}

TEST(JointDesigns, TypedGapRangesPrintAsTyped) {
    // The sketch API sends a range as its midpoint plus gap_text; every design with a gap prints it.
    for (DesignType type : {DesignType::BUTT_WELD, DesignType::FILLET_WELD, DesignType::OVERLAP_WELD,
                            DesignType::FLANGED_WELD}) {
        // No types are given, so the butt joint has two empty slots here and must still produce
        // its gap dimension, at index 0 like the others. The corner joint is not in the list, as
        // it takes no gap.
        auto d = create_configured_design(type, std::nullopt, std::nullopt,
                                          {{"gap", 3.0}, {"gap_text", std::string("2-4")}});
        d->set_component_transformations();
        d->add_additional_dimensions();
        ASSERT_FALSE(d->dimensions.empty()) << to_string(type);
        const auto& gap = std::get<AlignedDimension>(d->dimensions[0]);
        EXPECT_EQ(gap.text_override, std::optional<std::string>("2-4")) << to_string(type);
        // The text replaces only the printed value; the measured points remain 3 apart, the
        // midpoint of 2 to 4.
        EXPECT_NEAR(gap.point1.distance(gap.point2), 3.0, 1e-12) << to_string(type);
    }
}

TEST(JointDesigns, GrooveDefaultsFitAGivenThickness) {
    struct Case {
        ComponentType type;
        ParamMap params;
        double center, face;
    };
    // The defaults (centre 20, face 2) belong to 40 mm; a thinner plate gets a centre in its
    // middle and, where 2 does not fit, half its thickness as face. Given values stay.
    for (const Case& c : std::vector<Case>{{T::X, {{"thickness", 3.0}}, 1.5, 2},
                                           {T::DU, {{"thickness", 3.0}}, 1.5, 2},
                                           {T::X, {{"thickness", 1.0}}, 0.5, 0.5},
                                           {T::X, {{"thickness", 10.0}, {"c1_center", 4.0}}, 4, 2},
                                           {T::DU, {{"thickness", 3.0}, {"center", 2.0}, {"face", 1.0}}, 2, 1}}) {
        // The root face must fit around the centre. At 3 mm, 1.5 ± 1 stays within the plate, so
        // face 2 survives; at 1 mm it would not, and 0.5 ± 0.25 takes its place. In the fourth
        // case c1_center reaches component 1 alone, which is the one examined.
        auto d = configured(DesignType::BUTT_WELD, c.type, c.type, c.params);
        const auto* c1 = d->component1();
        EXPECT_EQ(c1->invalid_parameter(), nullptr) << to_string(c.type);
        // The start value −1 matches no expected number, so a component that is neither X nor DU
        // fails instead of passing unnoticed.
        double center = -1, face = -1;
        if (const auto* x = dynamic_cast<const XComponent*>(c1)) center = x->center(), face = x->face();
        if (const auto* du = dynamic_cast<const DUComponent*>(c1)) center = du->center(), face = du->face();
        EXPECT_EQ(center, c.center) << to_string(c.type);
        EXPECT_EQ(face, c.face) << to_string(c.type);
        EXPECT_TRUE(d->compute_bounding_box().has_points());
    }
    // A given centre that leaves the root face outside the plate names itself.
    auto bad = configured(DesignType::BUTT_WELD, T::X, T::X, {{"thickness", 3.0}, {"c2_center", 5.0}});
    EXPECT_EQ(bad->component1()->invalid_parameter(), nullptr);
    EXPECT_STREQ(bad->component2()->invalid_parameter(), "center");
    EXPECT_STREQ(configured(DesignType::BUTT_WELD, T::Y, T::Y, {{"face", 50.0}})->component1()->invalid_parameter(),
                 "face");
}

TEST(JointDesigns, FilletPlacement) {
    struct Case {
        double angle_deg, gap;
        double x_off, y_off;
    };
    // An upright I edge (thickness 40) rotated by angle − π rests `gap` above the plate.
    for (const Case& c : std::vector<Case>{{90, 0, 0, 0}, {90, 1.5, 0, 1.5}}) {
        auto d = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", c.angle_deg}, {"gap", c.gap}});
        d->set_component_transformations();
        // An unplaced edge points to the left, at 180°. Turning it by 90° − 180° = −90° makes it
        // stand upright with its end face on the plate, and the gap then lifts it straight up.
        EXPECT_NEAR(d->angle2, deg_to_rad(c.angle_deg) - PI, 1e-12);
        expect_point(d->translation2, c.x_off, c.y_off);
        EXPECT_NEAR(d->result_component2()->compute_bounding_box().min_y, c.gap, 1e-9);
    }
    // At any angle the end face's middle stays above x = 0, so even a 40 mm edge at a flat angle
    // touches the base plate (−25 … 25) with its lowest corner.
    for (double angle_deg : {30.0, 10.0, 120.0, 160.0}) {
        // The end face reaches 20 to either side of its middle. Leaning at 30°, its lower corner
        // sits 20 × cos 30° = 17.32 below the middle and 20 × sin 30° = 10 to the side, so the
        // middle has to rise by 17.32 plus the gap. The sideways distance cannot exceed 20, which
        // is less than the 25 the plate offers.
        auto d = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", angle_deg}, {"gap", 1.0}});
        d->set_component_transformations();
        EXPECT_NEAR(d->translation2.x, 0, 1e-12) << angle_deg;
        const auto placed = d->result_component2();
        const auto& outline = std::get<PolyLine>(placed->segments()[0]).vertices;
        // The lowest corner is searched for, not taken by index, because it changes from the right
        // to the left side once the angle passes 90°.
        const auto lowest = std::min_element(outline.begin(), outline.end(),
                                             [](const auto& a, const auto& b) { return a.position.y < b.position.y; });
        EXPECT_NEAR(lowest->position.y, 1.0, 1e-9) << angle_deg;
        EXPECT_LE(std::abs(lowest->position.x), 25.0) << angle_deg;
    }

    // Without component 2 nothing moves.
    auto bare = configured(DesignType::FILLET_WELD, T::PLATE, T::PIPE);
    bare->set_component_transformations();
    expect_point(bare->translation2, 0, 0);
}

TEST(JointDesigns, FilletDimensionsAndLabels) {
    auto d = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"gap", 1.0}});
    d->set_component_transformations();
    d->add_additional_dimensions();
    ASSERT_EQ(d->dimensions.size(), 2u);
    const auto& gap = std::get<AlignedDimension>(d->dimensions[0]);
    expect_point(gap.point2, 0, 1);
    EXPECT_EQ(gap.distance, 4);
    const auto& ang = std::get<AngularDimension>(d->dimensions[1]);
    EXPECT_NEAR(ccw_sweep_deg(ang.center, ang.point1, ang.point2), 90, 1e-9);
    expect_point(ang.center, 20, 0);  // the right foot of the standing plate, outside its body
    EXPECT_EQ(ang.radius, 20);  // 0.4 × plate length 50

    struct Case {
        ParamValue value;
        std::optional<std::string> label;
    };
    // A number and a text are treated differently at zero: the number 0 and an empty text leave
    // the label off, but the text "0" is printed as typed, a0. Numbers appear without trailing
    // zeros, so 4.0 and "4" both give a4.
    for (const Case& c : std::vector<Case>{{std::string("4"), "a4"},
                                           {4.0, "a4"},
                                           {5.0, "a5"},
                                           {4.5, "a4.5"},
                                           {0.0, std::nullopt},
                                           {std::string(""), std::nullopt},
                                           {std::string("0"), "a0"}}) {
        auto f = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"a_size_l", c.value}, {"a_size_r", c.value}});
        const auto labels = dynamic_cast<FilletWeldDesign&>(*f).a_size_labels(1.0);
        if (!c.label) {
            EXPECT_TRUE(labels.empty());
            continue;
        }
        // With both sizes set, the left label comes first and the right one second.
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].text, *c.label);
        EXPECT_EQ(labels[1].text, *c.label);
    }

    // Label geometry: h = 20 (half the I edge's 40), at 90° x_int = 20; P = (22, 2).
    auto f = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"a_size_l", 5.0}, {"a_size_r", 5.0}});
    const auto labels = dynamic_cast<FilletWeldDesign&>(*f).a_size_labels(1.0);
    // The leader starts 2 out from and 2 above the foot at (±20, 0), climbs diagonally by another
    // 2 and then runs level for 4 to the text. The left label is the mirror image of the right, so
    // its text hangs from the opposite side.
    expect_point(labels[0].insert, -28, 4);
    EXPECT_TRUE(labels[0].top_right);
    expect_point(labels[0].leader[0], -22, 2);
    expect_point(labels[0].leader[1], -24, 4);
    expect_point(labels[0].leader[2], -28, 4);
    expect_point(labels[1].insert, 28, 4);
    EXPECT_FALSE(labels[1].top_right);
    // At 30° the right label points at the contact corner, the left one where the upper surface
    // reaches the plate's level; the angle is measured at the contact corner.
    auto leaning = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", 30.0}, {"a_size_r", 3.0}});
    auto& lf = dynamic_cast<FilletWeldDesign&>(*leaning);
    const auto sl = lf.a_size_labels(2.0);
    // Only the right size is set, so the right label moves up to index 0; a label's index does not
    // tell its side. The argument 2.0 doubles the starting offset from 2 to 4.
    ASSERT_EQ(sl.size(), 1u);
    expect_point(sl[0].leader[0], 10 + 4, 4);  // corner at (20 sin 30°, 0), l0 = 4
    const auto [left_foot, right_foot] = lf.surface_feet();
    expect_point(right_foot, 10, 0);
    // The upper corner of the end face is at x = −10 and 40 × cos 30° = 34.64 high. Following the
    // surface down at 30° takes another 34.64 / tan 30° = 60, so the left foot is at −70.
    expect_point(left_foot, -10 - 2 * 20 * std::cos(deg_to_rad(30)) / std::tan(deg_to_rad(30)), 0);
    lf.set_component_transformations();
    lf.add_additional_dimensions();
    // No gap was given, so there is no gap dimension and the angle comes first, unlike in the case
    // with gap 1 above.
    expect_point(std::get<AngularDimension>(lf.dimensions.at(0)).center, 10, 0);
}

TEST(JointDesigns, CornerOverlapFlanged) {
    auto corner = configured(DesignType::CORNER_WELD, T::CORNER_WELD_OPEN_PLATE, T::CORNER_WELD_OPEN_PLATE,
                             {{"angle", 90.0}});
    corner->set_component_transformations();
    // At 90° the two plates turn by 45° in opposite senses, and the dimension's end points at 45°
    // and 135° enclose the same 90°.
    EXPECT_NEAR(corner->angle1, PI / 4, 1e-12);
    EXPECT_NEAR(corner->angle2, -PI / 4, 1e-12);
    EXPECT_EQ(corner->a2, 1);
    corner->add_additional_dimensions();
    ASSERT_EQ(corner->dimensions.size(), 1u);
    const auto& ca = std::get<AngularDimension>(corner->dimensions[0]);
    EXPECT_NEAR(rad_to_deg(std::atan2(ca.point1.y, ca.point1.x)), 45, 1e-9);
    EXPECT_NEAR(rad_to_deg(std::atan2(ca.point2.y, ca.point2.x)), 135, 1e-9);
    EXPECT_EQ(ca.radius, 12);

    auto overlap = configured(DesignType::OVERLAP_WELD, T::PLATE, T::PLATE, {{"gap", 1.0}});
    overlap->set_component_transformations();
    // A plate's body lies below its own y = 0. The second plate is turned by half a turn, not
    // mirrored, so its body lies above; moving the two apart by half the gap leaves exactly y =
    // −0.5 to 0.5 free between them.
    expect_point(overlap->translation1, 0, -0.5);
    expect_point(overlap->translation2, 0, 0.5);
    EXPECT_NEAR(overlap->angle2, PI, 1e-12);
    overlap->add_additional_dimensions();
    const auto& og = std::get<AlignedDimension>(overlap->dimensions.at(0));
    expect_point(og.point1, 0, -0.5);
    expect_point(og.point2, 0, 0.5);
    EXPECT_EQ(og.distance, 0);
    EXPECT_FALSE(og.above);

    auto flanged = configured(DesignType::FLANGED_WELD, T::FLANGED_PLATE, T::FLANGED_PLATE,
                              {{"thickness", 3.0}, {"gap", 2.0}});
    // The design hands one thickness to both plates, so the two halves of the flange match.
    for (auto* c : {flanged->component1(), flanged->component2()})
        EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*c).thickness(), 3);
    flanged->set_component_transformations();
    expect_point(flanged->translation1, -1, 0);
    expect_point(flanged->translation2, 1, 0);
    flanged->add_additional_dimensions();
    EXPECT_TRUE(std::get<AlignedDimension>(flanged->dimensions.at(0)).above);
    // A replaced plate starts from its own defaults until the design value is set again.
    auto& fd = dynamic_cast<FlangedWeldDesign&>(*flanged);
    fd.set_default_component(T::FLANGED_PLATE, 1);
    // The new plate in slot 1 has thickness 2, not the 3 given to the design earlier. Whoever
    // replaces a component has to set the design's values once more.
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component1()).thickness(), 2);
    // The setter of the design reaches the replaced plate as well as the old one.
    fd.set_top_radius(4);
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component1()).top_radius(), 4);
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component2()).top_radius(), 4);
}

TEST(JointDesigns, BoundingBoxOfPlacedOutlines) {
    auto fillet = configured(DesignType::FILLET_WELD, T::PLATE, T::I);
    const BoundingBox box = fillet->compute_bounding_box();
    // The base plate supplies −25 to 25 and the depth of −10. The upright edge is 40 thick, so its
    // ±20 stays inside that width, and its default width of 30 becomes the height.
    EXPECT_NEAR(box.min_x, -25, 1e-9);
    EXPECT_NEAR(box.max_x, 25, 1e-9);
    EXPECT_NEAR(box.min_y, -10, 1e-9);
    EXPECT_NEAR(box.max_y, 30, 1e-9);
    // A butt joint has no default for a plate, so both slots are empty and the box holds no
    // points. Its limits mean nothing then, and has_points must be asked first.
    EXPECT_FALSE(configured(DesignType::BUTT_WELD, T::PLATE, T::PLATE)->compute_bounding_box().has_points());
}

}  // namespace
}  // namespace tavrin::joint
