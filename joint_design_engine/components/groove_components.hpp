// Groove components: the prepared edge of a plate drawn as the left-hand workpiece, root face
// on x = 0, bevels opening towards −x, surfaces at y = ±thickness/2.
#pragma once

#include <optional>
#include <string>

#include "joint_design_engine/components/plate_components.hpp"

namespace tavrin::joint {

// Shared by the four groove kinds: the optional root-face text. Setting it does not rebuild,
// so it must be set before the first build.
class GrooveComponent : public ComponentBase {
public:
    const std::optional<std::string>& face_text() const { return face_text_; }
    void set_face_text(std::optional<std::string> t) { face_text_ = std::move(t); }
    bool set_parameter(std::string_view name, const ParamValue& value) override;

    // The straight bevels of a V-type edge, from the root face to the plate surface, in the
    // component's own coordinates; absent on rounded (U) roots and while the parameters are invalid.
    virtual std::optional<Line> top_bevel() const { return std::nullopt; }
    virtual std::optional<Line> bottom_bevel() const { return std::nullopt; }

protected:
    using ComponentBase::ComponentBase;
    // Radius of an angle dimension along a line of length `l`, staggered by component number.
    double angle_dimension_radius(double l) const;
    // The root-face dimension (only when face > 0).
    void add_face_dimension(Build& out, double face, const Point2D& f1, const Point2D& f0) const;

private:
    std::optional<std::string> face_text_;
};

class YComponent : public GrooveComponent {
public:
    YComponent() : GrooveComponent("YComponent", ComponentType::Y) {}
    std::optional<Line> top_bevel() const override;
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(face)
    TAVRIN_JOINT_PARAM(top_angle)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    double thickness_ = 0.0, face_ = 0.0, top_angle_ = 0.0;
};

class XComponent : public GrooveComponent {
public:
    XComponent() : GrooveComponent("XComponent", ComponentType::X) {}
    std::optional<Line> top_bevel() const override;
    std::optional<Line> bottom_bevel() const override;
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(face)
    TAVRIN_JOINT_PARAM(center)
    TAVRIN_JOINT_PARAM(top_angle)
    TAVRIN_JOINT_PARAM(bottom_angle)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    double thickness_ = 0.0, face_ = 0.0, center_ = 0.0, top_angle_ = 0.0, bottom_angle_ = 0.0;
};

class UComponent : public GrooveComponent {
public:
    UComponent() : GrooveComponent("UComponent", ComponentType::U) {}
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(face)
    TAVRIN_JOINT_PARAM(top_angle)
    TAVRIN_JOINT_PARAM(top_radius)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    double thickness_ = 0.0, face_ = 0.0, top_angle_ = 0.0, top_radius_ = 0.0;
};

class DUComponent : public GrooveComponent {
public:
    DUComponent() : GrooveComponent("DUComponent", ComponentType::DU) {}
    TAVRIN_JOINT_PARAM(thickness)
    TAVRIN_JOINT_PARAM(face)
    TAVRIN_JOINT_PARAM(center)
    TAVRIN_JOINT_PARAM(top_angle)
    TAVRIN_JOINT_PARAM(top_radius)
    TAVRIN_JOINT_PARAM(bottom_angle)
    TAVRIN_JOINT_PARAM(bottom_radius)

    const char* invalid_parameter() const override;

protected:
    double* parameter_field(std::string_view name) override;
    void create(Build& out) const override;

private:
    double thickness_ = 0.0, face_ = 0.0, center_ = 0.0, top_angle_ = 0.0, top_radius_ = 0.0,
           bottom_angle_ = 0.0, bottom_radius_ = 0.0;
};

}  // namespace tavrin::joint
