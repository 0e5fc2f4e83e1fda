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

std::unique_ptr<DesignBase> configured(DesignType d, std::optional<T> c1, std::optional<T> c2,
                                       const ParamMap& params = {}) {
    return create_configured_design(d, c1, c2, params);
}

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

TEST(JointDesigns, CombinationsAndValidity) {
    auto butt = create_design(DesignType::BUTT_WELD);
    ASSERT_EQ(butt->possible_combinations().size(), 11u);
    EXPECT_EQ(butt->possible_combinations().front(), (ComponentPair{T::I, T::I}));
    EXPECT_EQ(butt->possible_combinations().back(), (ComponentPair{T::DU, T::DU}));
    EXPECT_TRUE(butt->is_valid_combination(T::Y, T::I));  // either order
    EXPECT_FALSE(butt->is_valid_combination(T::Y, T::X));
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
    expect_point(d->translation1, -1, 0);
    expect_point(d->translation2, 1, 0);
    EXPECT_EQ(d->a2, 1);
    EXPECT_EQ(d->b2, 0);
    EXPECT_EQ(d->a1, 0);
    // The mirrored Y: its bevel end at +17.7197 shifted by the half gap.
    const auto r2 = d->result_component2();
    expect_point(std::get<PolyLine>(r2->segments()[0]).vertices[1].position, 18.7197, 20);

    d->add_additional_dimensions();
    ASSERT_EQ(d->dimensions.size(), 1u);
    const auto& gap = std::get<AlignedDimension>(d->dimensions[0]);
    expect_point(gap.point1, -1, 0);
    expect_point(gap.point2, 1, 0);
    EXPECT_FALSE(gap.above);
    EXPECT_EQ(gap.distance, 26);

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
    EXPECT_FALSE(half->result_component1().has_value());
    ASSERT_TRUE(half->result_component2().has_value());
    EXPECT_EQ(half->result_component2()->name(), "IComponent");
    half->add_additional_dimensions();
    EXPECT_EQ(std::get<AlignedDimension>(half->dimensions[0]).distance, 26);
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
        EXPECT_NEAR(d->angle2, deg_to_rad(c.angle_deg) - PI, 1e-12);
        expect_point(d->translation2, c.x_off, c.y_off);
        EXPECT_NEAR(d->result_component2()->compute_bounding_box().min_y, c.gap, 1e-9);
    }
    // At 10° sin is below 0.3, so 0.3 divides instead.
    auto d = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", 10.0}});
    d->set_component_transformations();
    const double min_y = d->component2()->manipulate(d->angle2, {}, 0, 0, 0).compute_bounding_box().min_y;
    const double y_off = -min_y;
    EXPECT_NEAR(d->translation2.y, y_off, 1e-9);
    EXPECT_NEAR(d->translation2.x, y_off * std::cos(deg_to_rad(10)) / 0.3, 1e-9);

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
    EXPECT_EQ(ang.radius, 20);  // 0.4 × plate length 50

    struct Case {
        ParamValue value;
        std::optional<std::string> label;
    };
    for (const Case& c : std::vector<Case>{{std::string("4"), "a4"},
                                           {4.0, "a4.0"},
                                           {5.0, "a5.0"},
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
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].text, *c.label);
        EXPECT_EQ(labels[1].text, *c.label);
    }

    // Label geometry: h = 20 (half the I edge's 40), at 90° x_int = 20; P = (22, 2).
    auto f = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"a_size_l", 5.0}, {"a_size_r", 5.0}});
    const auto labels = dynamic_cast<FilletWeldDesign&>(*f).a_size_labels(1.0);
    expect_point(labels[0].insert, -28, 4);
    EXPECT_TRUE(labels[0].top_right);
    expect_point(labels[0].leader[0], -22, 2);
    expect_point(labels[0].leader[1], -24, 4);
    expect_point(labels[0].leader[2], -28, 4);
    expect_point(labels[1].insert, 28, 4);
    EXPECT_FALSE(labels[1].top_right);
    // At 10° the label distance also uses 0.3.
    auto steep = configured(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", 10.0}, {"a_size_r", 3.0}});
    const auto sl = dynamic_cast<FilletWeldDesign&>(*steep).a_size_labels(2.0);
    ASSERT_EQ(sl.size(), 1u);
    expect_point(sl[0].leader[0], 20 / 0.3 + 4, 4);
}

TEST(JointDesigns, CornerOverlapFlanged) {
    auto corner = configured(DesignType::CORNER_WELD, T::CORNER_WELD_OPEN_PLATE, T::CORNER_WELD_OPEN_PLATE,
                             {{"angle", 90.0}});
    corner->set_component_transformations();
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
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component1()).thickness(), 2);
    fd.set_top_radius(4);
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component1()).top_radius(), 4);
    EXPECT_EQ(dynamic_cast<FlangedPlateComponent&>(*fd.component2()).top_radius(), 4);
}

TEST(JointDesigns, BoundingBoxOfPlacedOutlines) {
    auto fillet = configured(DesignType::FILLET_WELD, T::PLATE, T::I);
    const BoundingBox box = fillet->compute_bounding_box();
    EXPECT_NEAR(box.min_x, -25, 1e-9);
    EXPECT_NEAR(box.max_x, 25, 1e-9);
    EXPECT_NEAR(box.min_y, -10, 1e-9);
    EXPECT_NEAR(box.max_y, 30, 1e-9);
    EXPECT_FALSE(configured(DesignType::BUTT_WELD, T::PLATE, T::PLATE)->compute_bounding_box().has_points());
}

}  // namespace
}  // namespace tavrin::joint
