// Components: the cross-sections of the two workpieces of a joint. Parameters are set first;
// the outline, dimensions and label position are built lazily on first read after a change.
// Placing a component (mirror/rotate/translate) yields a frozen ComponentBase that never
// rebuilds and writes itself into its own DXF block.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "joint_design_engine/dimensions/dimensions.hpp"
#include "joint_design_engine/dxf_fwd.hpp"
#include "joint_design_engine/params.hpp"
#include "joint_design_engine/segments/segments.hpp"

namespace tavrin::joint {

enum class ComponentType { I, Y, X, U, DU, PLATE, FLANGED_PLATE, CORNER_WELD_OPEN_PLATE, PIPE };

inline constexpr ComponentType ALL_COMPONENT_TYPES[] = {
    ComponentType::I,     ComponentType::Y,
    ComponentType::X,     ComponentType::U,
    ComponentType::DU,    ComponentType::PLATE,
    ComponentType::FLANGED_PLATE, ComponentType::CORNER_WELD_OPEN_PLATE,
    ComponentType::PIPE,
};

// "I", "Y", "X", "U", "DU", "Plate", "FlangedPlate", "CornerWeldOpenPlate", "Pipe".
std::string_view to_string(ComponentType t);
// Exact, case-sensitive match; otherwise std::invalid_argument "Unknown component type: {s}".
ComponentType parse_component_type(std::string_view s);

inline constexpr double LABEL_TEXT_HEIGHT_FACTOR = 5.0;

class ComponentBase {
public:
    ComponentBase() = default;
    virtual ~ComponentBase() = default;
    ComponentBase(const ComponentBase&) = default;
    ComponentBase& operator=(const ComponentBase&) = default;
    ComponentBase(ComponentBase&&) = default;
    ComponentBase& operator=(ComponentBase&&) = default;

    const std::string& name() const { return name_; }
    ComponentType component_type() const { return component_type_; }
    int number() const { return number_; }
    // Groove kinds stagger their angle dimensions by number, so a change rebuilds.
    void set_number(int n);
    double horizontal_line_length() const { return horizontal_line_length_; }
    void set_horizontal_line_length(double v) { assign(horizontal_line_length_, v); }

    const std::vector<Segment>& segments() const;
    const std::vector<Dimension>& dimensions() const;
    Point2D label_position() const;
    bool is_dirty() const { return dirty_; }

    // Outline box; orientation lines do not count.
    BoundingBox compute_bounding_box() const;

    ComponentBase mirror(double a, double b, double c) const;
    ComponentBase rotate(double alpha) const;
    ComponentBase translate(const Point2D& delta) const;
    // Mirror (only when a, b or c is non-zero), then rotate, then translate.
    ComponentBase manipulate(double alpha, const Point2D& delta, double a, double b, double c) const;

    // Block "<name><number>" holding the outline on geometry_layer, the dimensions on
    // dimension_layer (when display_dimensions) and the number label.
    dxf::Layout& to_dxf_block(dxf::Document& doc, const std::string& geometry_layer,
                              const std::string& dimension_layer, double font_size_factor,
                              bool display_dimensions) const;
    std::string block_name() const { return name_ + std::to_string(number_); }

    // Sets a parameter by its name (as the parameter map addresses it). Returns false when this
    // kind has no such parameter; throws std::invalid_argument for a text where a number belongs.
    virtual bool set_parameter(std::string_view name, const ParamValue& value);

    // The first parameter (by its name in the parameter map) that breaks this kind's validity
    // rules, or nullptr when the component can be drawn.
    virtual const char* invalid_parameter() const { return nullptr; }

protected:
    struct Build {
        std::vector<Segment> segments;
        std::vector<Dimension> dimensions;
        Point2D label_position;
    };

    ComponentBase(std::string name, ComponentType type) : name_(std::move(name)), component_type_(type) {}

    // Exact comparison on purpose: only a different value marks the component dirty.
    void assign(double& field, double v) {
        if (field != v) {
            field = v;
            dirty_ = true;
        }
    }
    // Numeric parameter fields addressable by name; nullptr when the kind has none.
    virtual double* parameter_field(std::string_view name);
    bool parameters_valid() const { return invalid_parameter() == nullptr; }
    virtual void create(Build& out) const {}

private:
    void ensure_built() const;
    ComponentBase frozen_copy() const;

    std::string name_;
    ComponentType component_type_ = ComponentType::I;
    int number_ = 1;
    double horizontal_line_length_ = 10.0;
    bool frozen_ = false;
    mutable bool dirty_ = true;
    mutable std::vector<Segment> segments_;
    mutable std::vector<Dimension> dimensions_;
    mutable Point2D label_position_;
};

// A fresh component of the kind with its own defaults.
std::unique_ptr<ComponentBase> create_component(ComponentType type, int number = 1);
std::unique_ptr<ComponentBase> create_component(std::string_view type, int number = 1);

}  // namespace tavrin::joint
