/*
 * Tests the joint engine from its parameter map to the finished DXF. One group builds designs with
 * create_configured_design and reads values back from the components, which shows how keys are
 * matched, converted and ranked. The other renders whole joints and inspects styles, layers,
 * component blocks and model space entities. Outlines and part numbers live in one block per
 * component, while gap, angle and weld size annotations sit in model space. Several cases feed
 * degenerate or invalid input and expect either a specific exception or a drawing that stays
 * finite.
 */
#include <gtest/gtest.h>

#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/engine.hpp"
#include "test_support.hpp"

namespace tavrin::joint {
namespace {

using testing::entities_of;
using testing::entity_refs_of;
using T = ComponentType;

// Returns -1 for anything that is not a YComponent, a value that none of the expected angles can
// match.
double top_angle_of(const ComponentBase* c) {
    if (const auto* y = dynamic_cast<const YComponent*>(c)) return y->top_angle();
    return -1;
}

// Prefixed keys are applied before shared ones, whatever their place in the map: thickness is
// listed ahead of c1_thickness below and still wins, so both plates end at 30. The _deg suffix
// selects degrees; without it the number is taken as radians.
TEST(JointEngineParams, PassesAndPrecedence) {
    struct Case {
        const char* what;
        ParamMap params;
        double thickness1, thickness2, top_angle1, top_angle2;
    };
    const double a25 = deg_to_rad(25), a30 = deg_to_rad(30);
    // ParamMap keeps the order in which keys are given. The two cases that set both c1_top_angle
    // and c1_top_angle_deg hold the same pairs in opposite order, and the later pair wins in each.
    const std::vector<Case> cases{
        {"prefixed degrees reach one component", {{"c2_top_angle_deg", 30.0}}, 40, 40, a25, a30},
        {"shared degrees reach both", {{"top_angle_deg", 30.0}}, 40, 40, a30, a30},
        {"shared wins over prefixed", {{"thickness", 30.0}, {"c1_thickness", 20.0}}, 30, 30, a25, a25},
        {"prefixed alone", {{"c1_thickness", 20.0}}, 20, 40, a25, a25},
        {"prefixed without _deg takes radians", {{"c1_top_angle", 0.5}}, 40, 40, 0.5, a25},
        {"later prefixed key wins in map order", {{"c1_top_angle", 0.5}, {"c1_top_angle_deg", 30.0}}, 40, 40, a30, a25},
        {"map order the other way", {{"c1_top_angle_deg", 30.0}, {"c1_top_angle", 0.5}}, 40, 40, 0.5, a25},
        {"unknown and foreign keys ignored", {{"c1_width", 3.0}, {"bogus", 1.0}, {"c3_face", 1.0}}, 40, 40, a25, a25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y, c.params);
        const auto& y1 = dynamic_cast<const YComponent&>(*d->component1());
        const auto& y2 = dynamic_cast<const YComponent&>(*d->component2());
        EXPECT_EQ(y1.thickness(), c.thickness1);
        EXPECT_EQ(y2.thickness(), c.thickness2);
        EXPECT_NEAR(top_angle_of(&y1), c.top_angle1, 1e-12);
        EXPECT_NEAR(top_angle_of(&y2), c.top_angle2, 1e-12);
    }
}

TEST(JointEngineParams, DesignAndTextKeys) {
    // Angle in degrees for designs that have one; ignored by the butt joint.
    auto fillet = create_configured_design(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", 60.0}});
    EXPECT_NEAR(dynamic_cast<FilletWeldDesign&>(*fillet).angle, PI / 3, 1e-12);
    auto butt = create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y, {{"angle", 60.0}, {"gap_text", std::string("2-4")}});
    EXPECT_EQ(dynamic_cast<ButtWeldDesign&>(*butt).gap_text, "2-4");

    // A range typed for the face: midpoint for the geometry, the text in both face dimensions.
    auto ranged = create_configured_design(DesignType::BUTT_WELD, T::Y, T::U,
                                           {{"face", 3.0}, {"face_text", std::string("2-4")}});
    // The face dimension comes first in dimensions() for both the Y and the U groove. Its line
    // keeps the length 3 while only the printed text becomes 2-4.
    for (auto* c : {ranged->component1(), ranged->component2()}) {
        const auto& g = dynamic_cast<const GrooveComponent&>(*c);
        EXPECT_EQ(g.face_text(), "2-4");
        EXPECT_EQ(std::get<LineLengthDimension>(c->dimensions()[0]).text_override, "2-4");
        EXPECT_NEAR(std::get<LineLengthDimension>(c->dimensions()[0]).line.length(), 3, 1e-12);
    }
    // Through a prefix only one component gets it.
    auto one = create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y, {{"c2_face_text", std::string("1-2")}});
    EXPECT_FALSE(dynamic_cast<const GrooveComponent&>(*one->component1()).face_text().has_value());
    EXPECT_EQ(dynamic_cast<const GrooveComponent&>(*one->component2()).face_text(), "1-2");

    // Omitted types keep what the constructor installed.
    auto defaults = create_configured_design(DesignType::FILLET_WELD, std::nullopt, std::nullopt);
    // A fillet design starts with a plate as its first component and nothing as its second, so
    // callers that omit types have to expect a null component2().
    EXPECT_EQ(defaults->component2(), nullptr);
    EXPECT_EQ(defaults->component1()->component_type(), T::PLATE);
}

TEST(JointEngineParams, BadInputFails) {
    // A text where a number belongs fails; on a key that names nothing it is ignored.
    EXPECT_THROW(create_configured_design(DesignType::FILLET_WELD, T::PLATE, T::I, {{"thickness", std::string("abc")}}),
                 std::invalid_argument);
    EXPECT_THROW(create_configured_design(DesignType::FILLET_WELD, T::PLATE, T::I, {{"angle", std::string("x")}}),
                 std::invalid_argument);
    EXPECT_THROW(create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y, {{"c1_top_angle_deg", std::string("x")}}),
                 std::invalid_argument);
    EXPECT_NO_THROW(create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y, {{"width", std::string("x")}}));

    struct Case {
        std::string_view design, c1, c2, message;
    };
    // Names are matched exactly, including case, so "y" is not "Y". Each row has a single bad
    // name, which fixes the message to expect.
    for (const Case& c : std::vector<Case>{{"Butt", "Y", "Y", "Unknown design type: Butt"},
                                           {"ButtWeld", "y", "Y", "Unknown component type: y"},
                                           {"ButtWeld", "Y", "Tube", "Unknown component type: Tube"}}) {
        // A try block is used because the message is compared as well as the type. ADD_FAILURE
        // does not stop the loop, so the remaining rows still run.
        try {
            generate_joint_dxf_doc(c.design, c.c1, c.c2);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string_view(e.what()), c.message);
        }
    }
}

TEST(JointEngineDxf, FilletDocumentStylesLayersBlocks) {
    dxf::Document doc = generate_joint_dxf_doc("FilletWeld", "Plate", "I");
    EXPECT_EQ(doc.text_style("Standard").font, "Arial.ttf");
    const dxf::DimStyle& st = doc.dimstyle("Standard");
    struct Var {
        const char* name;
        double value;
    };
    // These are the sizes at a scale factor of 1. Larger joints multiply them, as
    // FontSizeFactorScalesTexts shows for DIMTXT and DIMEXE.
    for (const Var& v : std::vector<Var>{{"DIMTXT", 1.5}, {"DIMASZ", 3.0}, {"DIMRND", 0.01}, {"DIMLWE", 25},
                                         {"DIMLWD", 25}, {"DIMTIH", 1}, {"DIMTOH", 1}, {"DIMEXO", 1.5},
                                         {"DIMEXE", 2.0}, {"DIMGAP", 0.625}})
        EXPECT_NEAR(st.get(v.name), v.value, 1e-12) << v.name;

    const dxf::Layer* geometry = doc.find_layer("Geometry");
    const dxf::Layer* dimension = doc.find_layer("Dimension");
    ASSERT_NE(geometry, nullptr);
    ASSERT_NE(dimension, nullptr);
    EXPECT_EQ(geometry->color, 7);
    EXPECT_EQ(geometry->lineweight, 50);  // twice the dimensions' 25
    EXPECT_EQ(dimension->lineweight, 0);

    const auto inserts = entities_of<dxf::Insert>(doc.modelspace());
    ASSERT_EQ(inserts.size(), 2u);
    // The block name is the component type followed by its position in the joint, so two
    // components of one type still get separate blocks. Placement is already worked into the
    // block's coordinates, which is why the insert stays at the origin.
    EXPECT_EQ(inserts[0]->block, "PlateComponent1");
    EXPECT_EQ(inserts[1]->block, "IComponent2");
    EXPECT_EQ(inserts[1]->insert, (dxf::Vec2{0, 0}));

    const dxf::Layout& plate = doc.block("PlateComponent1");
    // entity_refs_of yields the entities themselves, needed for layer and linetype; entities_of
    // yields only the typed content.
    for (const auto* e : entity_refs_of<dxf::LwPolyline>(plate)) EXPECT_EQ(e->layer, "Geometry");
    const auto dims = entity_refs_of<dxf::Dimension>(plate);
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_EQ(dims[0]->layer, "Dimension");
    const auto texts = entities_of<dxf::Text>(doc.block("IComponent2"));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text, "2");
    EXPECT_NEAR(texts[0]->height, 5.0, 1e-12);
    // The I edge stands upright: its label (−21, 0) rotated by −90° would sit on the vertical
    // centre line, so it moves aside at the same height.
    EXPECT_NEAR(texts[0]->align_point.y, 21, 1e-9);
    // The bound is half the digit's width at text height 5, about 2.18. A centre farther out than
    // that keeps the digit clear of the line at x = 0.
    EXPECT_GT(std::abs(texts[0]->align_point.x), 0.5 * 5.0 * 0.6362 / 0.729);
    const auto ol = entity_refs_of<dxf::Line>(doc.block("IComponent2"));
    ASSERT_EQ(ol.size(), 1u);
    EXPECT_EQ(ol[0]->linetype, "Dashed");

    // Design-level: the 90° angle dimension on the Dimension layer; no gap, no a-size labels.
    const auto msp_dims = entity_refs_of<dxf::Dimension>(doc.modelspace());
    ASSERT_EQ(msp_dims.size(), 1u);
    EXPECT_EQ(msp_dims[0]->layer, "Dimension");
    EXPECT_TRUE(entities_of<dxf::MText>(doc.modelspace()).empty());

    const std::string text = doc.to_dxf_string();
    EXPECT_NE(text.find("Arial.ttf"), std::string::npos);
    // AC1024 is the version code of the R2010 format.
    EXPECT_NE(text.find("AC1024"), std::string::npos);
}

TEST(JointEngineDxf, FontSizeFactorScalesTexts) {
    // An empty box has no extent to scale by, so the factor falls back to 1.
    EXPECT_EQ(font_size_factor(BoundingBox{}), 1.0);
    // The butt joint of two default Y grooves with gap 2 spans 2 × 27.7197 + 2 across.
    dxf::Document doc = generate_joint_dxf_doc("ButtWeld", "Y", "Y", {{"gap", 2.0}});
    // The width is 57.4393, so f is about 1.1488 and the text height grows from 1.5 to about
    // 1.723.
    const double f = (2 * 27.719655 + 2) / 50;
    EXPECT_NEAR(doc.dimstyle("Standard").get("DIMTXT"), 1.5 * f, 1e-4);
    EXPECT_NEAR(doc.dimstyle("Standard").get("DIMEXE"), 2.0 * f, 1e-4);
    EXPECT_NEAR(entities_of<dxf::Text>(doc.block("YComponent1"))[0]->height, 5.0 * f, 1e-4);
    // Angle dimensions keep their own extension gap, scaled like every other size.
    for (const auto* d : entities_of<dxf::Dimension>(doc.block("YComponent1")))
        if (d->kind == dxf::DimensionKind::Angular3P) {
            EXPECT_EQ(d->overrides.at(0).first, "DIMEXO");
            EXPECT_NEAR(d->overrides.at(0).second, 2.0 * f, 1e-4);
        }

    auto small = create_configured_design(DesignType::BUTT_WELD, T::Y, T::Y);
    // A font size of 16 gives twice the text height of the default setting, on top of the factor
    // taken from the joint's extent.
    small->dimensioning_font_size = 16;
    const double f0 = font_size_factor(small->compute_bounding_box());
    EXPECT_NEAR(create_dxf_document(*small).dimstyle("Standard").get("DIMTXT"), 1.5 * f0 * 2, 1e-12);
}

TEST(JointEngineDxf, EmptyButtJoint) {
    dxf::Document bare = generate_joint_dxf_doc("ButtWeld", "Plate", "Plate");
    // Two plates in a butt joint leave model space without even an insert. The extent is then
    // empty, so the text height stays at exactly 1.5.
    EXPECT_TRUE(bare.modelspace().empty());
    EXPECT_EQ(bare.dimstyle("Standard").get("DIMTXT"), 1.5);

    dxf::Document gap = generate_joint_dxf_doc("ButtWeld", "Plate", "Plate", {{"gap", 2.0}});
    ASSERT_EQ(gap.modelspace().size(), 1u);
    const auto* d = gap.modelspace().entities().front().get<dxf::Dimension>();
    ASSERT_NE(d, nullptr);
    // With text height 1.5 this puts the line at y = -2.25, even though there is no outline to
    // measure from.
    EXPECT_NEAR(d->defpoint.y, -1.5 * 1.5, 1e-9);  // one and a half text heights below the joint
    EXPECT_EQ(gap.modelspace().entities().front().layer, "Dimension");
}

TEST(JointEngineDxf, WithoutDimensions) {
    dxf::Document doc = generate_joint_dxf_doc("FilletWeld", "Plate", "I",
                                               {{"gap", 1.0}, {"a_size_l", 4.0}, {"a_size_r", std::string("5")}}, false);
    EXPECT_EQ(entities_of<dxf::Insert>(doc.modelspace()).size(), 2u);
    // The two inserts are all that remains, although a gap and both weld sizes were given.
    EXPECT_EQ(doc.modelspace().size(), 2u);  // no design dimensions, no labels
    for (const char* name : {"PlateComponent1", "IComponent2"}) {
        EXPECT_TRUE(entities_of<dxf::Dimension>(doc.block(name)).empty()) << name;
        EXPECT_EQ(entities_of<dxf::Text>(doc.block(name)).size(), 1u) << name;
    }
    // No anonymous dimension blocks either.
    for (const auto* b : doc.blocks()) EXPECT_FALSE(b->is_anonymous()) << b->name();
}

TEST(JointEngineDxf, FilletASizeLabelsInModelSpace) {
    dxf::Document doc =
        generate_joint_dxf_doc("FilletWeld", "Plate", "I", {{"a_size_l", 4.0}, {"a_size_r", std::string("5")}});
    const auto mtexts = entities_of<dxf::MText>(doc.modelspace());
    const auto leaders = entities_of<dxf::Leader>(doc.modelspace());
    ASSERT_EQ(mtexts.size(), 2u);
    ASSERT_EQ(leaders.size(), 2u);
    EXPECT_EQ(mtexts[0]->text, "a4");  // a number prints as typed
    // The left label is anchored at its top right corner and the right one at its top left, so
    // both texts extend away from the joint.
    EXPECT_EQ(mtexts[0]->attachment, dxf::MTextAttach::TopRight);
    EXPECT_EQ(mtexts[1]->text, "a5");
    EXPECT_EQ(mtexts[1]->attachment, dxf::MTextAttach::TopLeft);
    EXPECT_NEAR(mtexts[0]->char_height, 1.5, 1e-12);
    EXPECT_EQ(leaders[1]->vertices.size(), 3u);
    // A LEADER draws its arrowhead at the first vertex, so (22, 2) is the spot the label points
    // to.
    EXPECT_EQ(leaders[1]->vertices[0], (dxf::Vec2{22, 2}));
    EXPECT_EQ(leaders[1]->dimstyle, "Standard");
}

TEST(JointEngineDxf, SequenceBackgroundLeavesOutPartNumbers) {
    // Without dimensions the part numbers stay unless they are left out for the weld-sequence
    // background, where "1" and "2" would read as beads.
    for (bool labels : {true, false}) {
        // The last two arguments are separate switches: the first turns dimensions off, the second
        // decides whether part numbers are drawn.
        dxf::Document doc = generate_joint_dxf_doc("ButtWeld", "Y", "Y", {}, false, labels);
        std::vector<std::string> texts;
        for (const auto* b : doc.blocks())
            for (const auto* t : entities_of<dxf::Text>(*b)) texts.push_back(t->text);
        const std::vector<std::string> expected = labels ? std::vector<std::string>{"1", "2"} : std::vector<std::string>{};
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(entities_of<dxf::Insert>(doc.modelspace()).size(), 2u);  // the outlines stay
    }
}

TEST(JointEngineDxf, GapTextAndDegenerateDimension) {
    dxf::Document doc = generate_joint_dxf_doc("ButtWeld", "Y", "Y", {{"gap", 3.0}, {"gap_text", std::string("2-4")}});
    const auto dims = entities_of<dxf::Dimension>(doc.modelspace());
    ASSERT_EQ(dims.size(), 2u);  // the gap and the V's included angle
    EXPECT_EQ(dims[0]->text, "2-4");
    // The override changes only the printed text; the measured value remains the real gap of 3.
    EXPECT_NEAR(dims[0]->measurement, 3, 1e-9);

    // A zero root radius cannot be dimensioned: the DXF library's own error type comes through,
    // and the same joint draws without dimensions.
    const ParamMap zero{{"top_radius", 0.0}};
    // The error arises while the dimensions are rendered, so passing false for them lets the same
    // geometry through.
    EXPECT_THROW(generate_joint_dxf_doc("ButtWeld", "U", "U", zero), dxf::DivisionByZero);
    EXPECT_NO_THROW(generate_joint_dxf_doc("ButtWeld", "U", "U", zero, false));
    // A zero radius on a root face as high as the plate: the arc is a point on the surface,
    // the outline stays finite and draws without dimensions.
    const ParamMap flat{{"c1_top_radius", 0.0}, {"c1_face", 40.0}};
    EXPECT_THROW(generate_joint_dxf_doc("ButtWeld", "U", "U", flat), dxf::DivisionByZero);
    // This call goes on to write the DXF text, so the flat outline is tested through output as
    // well.
    EXPECT_NO_THROW(generate_joint_dxf("ButtWeld", "U", "U", flat, false));
    // A square top bevel (angle 0) sweeps nothing.
    EXPECT_THROW(generate_joint_dxf_doc("ButtWeld", "Y", "Y", {{"top_angle_deg", 0.0}}), dxf::DivisionByZero);
}

TEST(JointEngineDxf, RenderTwiceAndBytes) {
    auto design = create_configured_design(DesignType::CORNER_WELD, T::CORNER_WELD_OPEN_PLATE,
                                           T::CORNER_WELD_OPEN_PLATE, {{"angle", 120.0}});
    // Rendering must leave the design unchanged. If a run appended its dimensions to the design or
    // kept state between runs, the second text would differ from the first. Equal bytes also rule
    // out timestamps or random handles in the output.
    const std::string first = create_dxf_document(*design).to_dxf_string();
    const std::string second = create_dxf_document(*design).to_dxf_string();
    EXPECT_EQ(first, second);
    EXPECT_EQ(generate_joint_dxf("CornerWeld", "CornerWeldOpenPlate", "CornerWeldOpenPlate", {{"angle", 120.0}}),
              first);
    // Still one after two renderings: the design's own dimension list has not grown.
    EXPECT_EQ(design->dimensions.size(), 1u);
}

}  // namespace
}  // namespace tavrin::joint

namespace tavrin::joint {
namespace {

// An invalid component has no outline; it must not push placements or dimensions to infinity.
TEST(JointEngineDxf, InvalidComponentDrawsOnlyItsLabel) {
    // The negative width makes the second component invalid, while its block and part number are
    // still created. The label needs a finite position although there is no outline to place it
    // by.
    dxf::Document fillet = generate_joint_dxf_doc("FilletWeld", "Plate", "I", {{"c2_width", -1.0}});
    const dxf::Layout& edge = fillet.block("IComponent2");
    EXPECT_TRUE(testing::entities_of<dxf::LwPolyline>(edge).empty());
    const auto labels = testing::entities_of<dxf::Text>(edge);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(std::isfinite(labels[0]->align_point.x) && std::isfinite(labels[0]->align_point.y));
    EXPECT_NO_THROW(fillet.to_dxf_string());

    // A face of 50 exceeds the default thickness of 40, so both grooves are invalid and only the
    // gap between them can be dimensioned. Valid grooves would add the included angle as a second
    // dimension.
    dxf::Document butt = generate_joint_dxf_doc("ButtWeld", "Y", "Y", {{"gap", 2.0}, {"face", 50.0}});
    const auto dims = testing::entities_of<dxf::Dimension>(butt.modelspace());
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_LT(dims[0]->defpoint.y, 0);  // below the joint
    // The lower limit catches a dimension pushed far away by an unbounded extent, which the check
    // for y below 0 alone would accept.
    EXPECT_GT(dims[0]->defpoint.y, -10);
    EXPECT_NO_THROW(butt.to_dxf_string());
}

}  // namespace
}  // namespace tavrin::joint
