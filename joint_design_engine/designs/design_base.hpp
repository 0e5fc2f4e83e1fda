// Joint designs: the arrangement of two components into one weld joint. A design owns its
// components, places each by mirror, rotation and translation, and adds the design-level
// dimensions.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "joint_design_engine/components/component_base.hpp"
#include "joint_design_engine/dxf_fwd.hpp"

namespace tavrin::joint {

enum class DesignType { BUTT_WELD, FILLET_WELD, CORNER_WELD, OVERLAP_WELD, FLANGED_WELD };

inline constexpr DesignType ALL_DESIGN_TYPES[] = {DesignType::BUTT_WELD, DesignType::FILLET_WELD,
                                                  DesignType::CORNER_WELD, DesignType::OVERLAP_WELD,
                                                  DesignType::FLANGED_WELD};

// "ButtWeld", "FilletWeld", "CornerWeld", "OverlapWeld", "FlangedWeld".
std::string_view to_string(DesignType t);
// Exact, case-sensitive match; otherwise std::invalid_argument "Unknown design type: {s}".
DesignType parse_design_type(std::string_view s);

using ComponentPair = std::pair<ComponentType, ComponentType>;

class DesignBase {
public:
    virtual ~DesignBase() = default;
    DesignBase(const DesignBase&) = delete;
    DesignBase& operator=(const DesignBase&) = delete;

    DesignType design_type() const { return design_type_; }
    ComponentBase* component1() const { return component1_.get(); }
    ComponentBase* component2() const { return component2_.get(); }

    // Accepted (component 1, component 2) pairs, for the front end; not enforced.
    virtual const std::vector<ComponentPair>& possible_combinations() const = 0;
    // Either order; with only type1, whether it occurs on either side of any pair.
    bool is_valid_combination(ComponentType type1, std::optional<ComponentType> type2 = std::nullopt) const;

    // Installs the design's default component for `type` (absent when it has none).
    void set_default_component(ComponentType type, int number);
    void set_component(std::unique_ptr<ComponentBase> component, int number);

    // The components as placed; computed anew on every call (run the placement first).
    std::optional<ComponentBase> result_component1() const;
    std::optional<ComponentBase> result_component2() const;

    void set_component_transformations();
    // Runs the placement; outlines of both placed components, orientation lines excluded.
    BoundingBox compute_bounding_box();

    virtual void add_additional_dimensions() { dimensions.clear(); }
    virtual void add_additional_dxf_entities(dxf::Document& doc, dxf::Layout& msp, double font_size_factor) {}

    // A design-level parameter by name, values already in engine units (radians). Returns false
    // when the design has none of that name; throws std::invalid_argument for a text where a
    // number belongs.
    virtual bool set_parameter(std::string_view name, const ParamValue& value) { return false; }

    std::vector<Dimension> dimensions;
    double dimensioning_font_size = 8.0;
    double angle1 = 0.0, angle2 = 0.0;
    Point2D translation1, translation2;
    double a1 = 0.0, b1 = 0.0, c1 = 0.0, a2 = 0.0, b2 = 0.0, c2 = 0.0;

protected:
    explicit DesignBase(DesignType type) : design_type_(type) {}
    virtual std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const = 0;
    // The kind's placement, after all placement fields were reset to zero.
    virtual void place() {}

private:
    DesignType design_type_;
    std::unique_ptr<ComponentBase> component1_;
    std::unique_ptr<ComponentBase> component2_;
};

class ButtWeldDesign : public DesignBase {
public:
    ButtWeldDesign();
    const std::vector<ComponentPair>& possible_combinations() const override;
    void add_additional_dimensions() override;
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    double gap = 0.0;
    std::optional<std::string> gap_text;
    double delta_y = 0.0;

protected:
    std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const override;
    void place() override;

private:
    void add_included_angle(bool top);
};

class FilletWeldDesign : public DesignBase {
public:
    FilletWeldDesign();
    const std::vector<ComponentPair>& possible_combinations() const override;
    void add_additional_dimensions() override;
    void add_additional_dxf_entities(dxf::Document& doc, dxf::Layout& msp, double font_size_factor) override;
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    // Where the a-size labels go: text anchor and the three leader points, left and right.
    struct ASizeLabel {
        std::string text;
        Point2D insert;
        bool top_right = false;  // MTEXT attachment 3, else 1 (top left)
        Point2D leader[3];
    };
    std::vector<ASizeLabel> a_size_labels(double font_size_factor) const;
    // Where the standing plate's two surfaces meet the base plate's top (y = 0), left and right;
    // the right one is the vertex of the angle between the plates.
    std::pair<Point2D, Point2D> surface_feet() const;
    // How far the turned standing component is lifted so that it rests `gap` above the plate.
    double lift() const;

    double gap = 0.0;
    std::optional<std::string> gap_text;
    double angle = PI / 2;
    ParamValue a_size_l = std::string();
    ParamValue a_size_r = std::string();

protected:
    std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const override;
    void place() override;
};

class CornerWeldDesign : public DesignBase {
public:
    CornerWeldDesign();
    const std::vector<ComponentPair>& possible_combinations() const override;
    void add_additional_dimensions() override;
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    double angle = PI / 2;

protected:
    std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const override;
    void place() override;
};

class OverlapWeldDesign : public DesignBase {
public:
    OverlapWeldDesign();
    const std::vector<ComponentPair>& possible_combinations() const override;
    void add_additional_dimensions() override;
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    double gap = 0.0;
    std::optional<std::string> gap_text;

protected:
    std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const override;
    void place() override;
};

class FlangedWeldDesign : public DesignBase {
public:
    FlangedWeldDesign();
    const std::vector<ComponentPair>& possible_combinations() const override;
    void add_additional_dimensions() override;
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    double thickness() const { return thickness_; }
    double top_radius() const { return top_radius_; }
    // Also set on each component that is a flanged plate.
    void set_thickness(double v);
    void set_top_radius(double v);

    double gap = 0.0;
    std::optional<std::string> gap_text;

protected:
    std::unique_ptr<ComponentBase> default_component(ComponentType type, int number) const override;
    void place() override;

private:
    double thickness_ = 2.0;
    double top_radius_ = 2.0;
};

std::unique_ptr<DesignBase> create_design(DesignType type);
std::unique_ptr<DesignBase> create_design(std::string_view type);

}  // namespace tavrin::joint
