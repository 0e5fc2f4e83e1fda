// The plate-type components: square edge, flat plate, flanged sheet, open plate of a corner
// joint and the (empty) pipe.
#pragma once

#include "joint_design_engine/components/component_base.hpp"

// Getter and dirty-marking setter of one numeric parameter stored in `<name>_`.
#define TAVRIN_JOINT_PARAM(pname)                          \
    double pname() const { return pname##_; }              \
    void set_##pname(double v) { assign(pname##_, v); }

namespace tavrin::joint {

// Plate edge without a root face, whose end may be tilted about the middle of the thickness. It
// lies left of x = 0 and is centred on y = 0.
class IComponent : public ComponentBase {
public:
    IComponent() : ComponentBase("IComponent", ComponentType::I) {}
    // The macro needs a field of the same name with a trailing underscore; setting the parameter
    // by name also needs an entry in parameter_field.
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(bevel_angle)
    TAVRIN_JOINT_PARAM(width)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    double thickness_ = 0.0, bevel_angle_ = 0.0, width_ = 0.0;
};

// Rectangle with its top surface on y = 0 and the origin somewhere along that surface.
class PlateComponent : public ComponentBase {
public:
    PlateComponent() : ComponentBase("PlateComponent", ComponentType::PLATE) {}
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(length)
    TAVRIN_JOINT_PARAM(alignment)

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    // An alignment of 0.5 centres the plate on x = 0; 0 puts its left end there and 1 its right
    // end.
    double thickness_ = 0.0, length_ = 0.0, alignment_ = 0.5;
};

// Sheet whose right end is bent upwards by a quarter circle.
class FlangedPlateComponent : public ComponentBase {
public:
    FlangedPlateComponent() : ComponentBase("FlangedPlateComponent", ComponentType::FLANGED_PLATE) {}
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(top_radius)
    TAVRIN_JOINT_PARAM(left_extension_line_length)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    // These starting values already give a drawable sheet, and the flanged joint relies on them
    // for thickness and radius.
    double thickness_ = 2.0, top_radius_ = 2.0, left_extension_line_length_ = 10.0;
};

// Plate standing on y = 0, with its lower right corner at x = delta_x.
class CornerWeldOpenPlateComponent : public ComponentBase {
public:
    // The name given to the base differs from the class name, so code comparing names must use
    // this one.
    CornerWeldOpenPlateComponent() : ComponentBase("OpenPlateComponent", ComponentType::CORNER_WELD_OPEN_PLATE) {}
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(width)
    TAVRIN_JOINT_PARAM(bevel_angle)
    TAVRIN_JOINT_PARAM(delta_x)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    // A positive bevel angle moves the upper corner left, a negative one right.
    double thickness_ = 0.0, width_ = 0.0, bevel_angle_ = 0.0, delta_x_ = 0.0;
};

// Adds no parameters and no geometry of its own.
class PipeComponent : public ComponentBase {
public:
    PipeComponent() : ComponentBase("PipeComponent", ComponentType::PIPE) {}
};

}  // namespace tavrin::joint
