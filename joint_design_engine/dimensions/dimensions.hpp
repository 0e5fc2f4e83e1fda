// Measurements attached to components and designs. They move with their component (mirror,
// rotate, translate return new dimensions) and write themselves as DXF DIMENSION entities.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "joint_design_engine/dxf_fwd.hpp"
#include "joint_design_engine/segments/segments.hpp"

namespace tavrin::joint {

namespace DimensionFormat {
inline constexpr double ALIGNED_DIMENSION_DISTANCE = 4.0;
inline constexpr double ANGULAR_DIMENSION_DISTANCE = 5.0;
inline constexpr double ANGULAR_DIMENSION_EXTENSION_LINE_GAP = 2.0;
inline constexpr int EXTENSION_LINE_WEIGHT = 10;
inline constexpr int LINE_WEIGHT = 10;
inline constexpr double FACE_DIMENSION_DISTANCE = 8.0;
inline constexpr double TEXT_HEIGHT = 1.5;
// Lineweights (hundredths of a millimetre) of the ISO line group 0.5: parts thick, dimensions
// and centre lines thin, in the ratio 2:1.
inline constexpr int THICK_LINE_WEIGHT = 50;
inline constexpr int THIN_LINE_WEIGHT = 25;
}  // namespace DimensionFormat

// Linear kinds: with d the measured direction, `above` puts the dimension line `distance` to
// the left of d (−d.y, d.x), otherwise to the right.
struct AlignedDimension {
    Point2D point1;
    Point2D point2;
    bool above = true;
    double distance = 0.0;
    std::optional<std::string> text_override;
    // Thickness and gap dimensions: the dimension line keeps off the parts, on the `above` side.
    bool outside_material = false;

    // Offset handed to the DXF writer (positive = left side).
    double signed_distance() const { return above ? distance : -distance; }
    AlignedDimension mirror(double a, double b, double c) const {
        return {point1.mirror(a, b, c), point2.mirror(a, b, c), above, distance, text_override, outside_material};
    }
    AlignedDimension rotate(double angle) const {
        return {point1.rotate(angle), point2.rotate(angle), above, distance, text_override, outside_material};
    }
    AlignedDimension translate(const Point2D& d) const {
        return {point1.translate_pt(d), point2.translate_pt(d), above, distance, text_override, outside_material};
    }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

struct LineLengthDimension {
    Line line;
    bool above = true;
    double distance = 0.0;
    std::optional<std::string> text_override;
    bool outside_material = false;

    double signed_distance() const { return above ? distance : -distance; }
    // The mirrored line runs the other way round, so `above` flips to stay on the same side.
    LineLengthDimension mirror(double a, double b, double c) const {
        return {line.mirror(a, b, c), !above, distance, text_override, outside_material};
    }
    LineLengthDimension rotate(double angle) const {
        return {line.rotate(angle), above, distance, text_override, outside_material};
    }
    LineLengthDimension translate(const Point2D& d) const {
        return {line.translate(d), above, distance, text_override, outside_material};
    }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

// Measures the counter-clockwise sweep at `center` from the ray through point1 to point2.
struct AngularDimension {
    Point2D center;
    Point2D point1;
    Point2D point2;
    double radius = 0.0;
    double extension_line_gap = 0.0;

    // Where the dimension arc passes: on the bisector of the counter-clockwise sweep.
    Point2D location() const;
    // Mirroring reverses the sense of rotation; swapping the points keeps the same angle.
    AngularDimension mirror(double a, double b, double c) const {
        return {center.mirror(a, b, c), point2.mirror(a, b, c), point1.mirror(a, b, c), radius, extension_line_gap};
    }
    AngularDimension rotate(double angle) const {
        return {center.rotate(angle), point1.rotate(angle), point2.rotate(angle), radius, extension_line_gap};
    }
    AngularDimension translate(const Point2D& d) const {
        return {center.translate_pt(d), point1.translate_pt(d), point2.translate_pt(d), radius, extension_line_gap};
    }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

struct ArcRadiusDimension {
    Arc arc;

    // Degrees: the plain mean of the arc's two angles (not normalised).
    double leader_angle_deg() const { return rad_to_deg((arc.beginning_angle + arc.end_angle) / 2.0); }
    ArcRadiusDimension mirror(double a, double b, double c) const { return {arc.mirror(a, b, c)}; }
    ArcRadiusDimension rotate(double angle) const { return {arc.rotate(angle)}; }
    ArcRadiusDimension translate(const Point2D& d) const { return {arc.translate(d)}; }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

using Dimension = std::variant<AlignedDimension, LineLengthDimension, AngularDimension, ArcRadiusDimension>;

inline Dimension mirror(const Dimension& d, double a, double b, double c) {
    return std::visit([&](const auto& v) -> Dimension { return v.mirror(a, b, c); }, d);
}
inline Dimension rotate(const Dimension& d, double angle) {
    return std::visit([&](const auto& v) -> Dimension { return v.rotate(angle); }, d);
}
inline Dimension translate(const Dimension& d, const Point2D& delta) {
    return std::visit([&](const auto& v) -> Dimension { return v.translate(delta); }, d);
}
dxf::Entity& to_dxf(const Dimension& d, dxf::Layout& layout, dxf::Document& doc);
// A thickness (or depth) measured across the free end of a part, from `top` down to `bottom`:
// drawn beyond the end, away from the part (right of the downward line, and mirrored with it).
inline LineLengthDimension thickness_dimension(const Point2D& top, const Point2D& bottom) {
    return LineLengthDimension{Line{top, bottom}, false, DimensionFormat::ALIGNED_DIMENSION_DISTANCE, std::nullopt, true};
}
inline bool outside_material(const Dimension& d) {
    if (const auto* a = std::get_if<AlignedDimension>(&d)) return a->outside_material;
    if (const auto* l = std::get_if<LineLengthDimension>(&d)) return l->outside_material;
    return false;
}

}  // namespace tavrin::joint
