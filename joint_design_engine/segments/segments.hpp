// The drawable outline pieces of a component: Line, Arc, PolyLine (with bulged Vertex) and the
// dashed OrientationLine. Transformations return new segments; the receiver never changes.
#pragma once

#include <variant>
#include <vector>

#include "joint_design_engine/dxf_fwd.hpp"
#include "joint_design_engine/geometry.hpp"

namespace tavrin::joint {

struct Line {
    Point2D beginning;
    Point2D end;

    static Line create_line_angle(const Point2D& beginning, double angle, double length);
    static Line create_line_x_limit(const Point2D& beginning, double angle, double x);
    // Divides by tan(angle) unguarded: a horizontal direction is the caller's concern.
    static Line create_line_y_limit(const Point2D& beginning, double angle, double y);

    double length() const { return beginning.distance(end); }
    Line mirror(double a, double b, double c) const { return {beginning.mirror(a, b, c), end.mirror(a, b, c)}; }
    Line rotate(double angle) const { return {beginning.rotate(angle), end.rotate(angle)}; }
    Line translate(const Point2D& d) const { return {beginning.translate_pt(d), end.translate_pt(d)}; }
    void update_bounding_box(BoundingBox& box) const { box.update(beginning); box.update(end); }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

struct Arc {
    Point2D center;
    double radius = 0.0;
    double beginning_angle = 0.0;
    double end_angle = 0.0;
    bool clockwise = false;

    Point2D calculate_point(double angle) const {
        return {center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
    }
    Point2D beginning() const { return calculate_point(beginning_angle); }
    Point2D end() const { return calculate_point(end_angle); }
    // Angle at which the circle reaches height y (used to cut an arc at a plate surface).
    double calculate_angle_y_constraint(double y) const;

    Arc mirror(double a, double b, double c) const;
    Arc rotate(double angle) const;
    Arc translate(const Point2D& d) const;
    void update_bounding_box(BoundingBox& box) const { box.update(beginning()); box.update(end()); }
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

struct Vertex {
    Point2D position;
    // DXF bulge of the edge to the next vertex: tan(included angle / 4), > 0 counter-clockwise.
    double bulge = 0.0;

    Vertex mirror(double a, double b, double c) const { return {position.mirror(a, b, c), -bulge}; }
    Vertex rotate(double angle) const { return {position.rotate(angle), bulge}; }
    Vertex translate(const Point2D& d) const { return {position.translate_pt(d), bulge}; }
};

struct PolyLine {
    std::vector<Vertex> vertices;
    bool is_closed = false;

    Point2D beginning() const { return vertices.empty() ? Point2D{} : vertices.front().position; }
    Point2D end() const { return vertices.empty() ? Point2D{} : vertices.back().position; }

    PolyLine mirror(double a, double b, double c) const;
    PolyLine rotate(double angle) const;
    PolyLine translate(const Point2D& d) const;
    // Vertex positions only; bulge arcs are not followed.
    void update_bounding_box(BoundingBox& box) const;
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

// Dashed centre line of a plate. Never enlarges a bounding box.
struct OrientationLine {
    static constexpr const char* LINETYPE_NAME = "Dashed";

    Point2D beginning;
    Point2D end;
    int line_weight = 10;
    std::vector<double> line_lengths{2.0, -1.0, 1.0, -1.0};

    OrientationLine mirror(double a, double b, double c) const {
        return {beginning.mirror(a, b, c), end.mirror(a, b, c), line_weight, line_lengths};
    }
    OrientationLine rotate(double angle) const {
        return {beginning.rotate(angle), end.rotate(angle), line_weight, line_lengths};
    }
    OrientationLine translate(const Point2D& d) const {
        return {beginning.translate_pt(d), end.translate_pt(d), line_weight, line_lengths};
    }
    void update_bounding_box(BoundingBox&) const {}
    dxf::Entity& to_dxf(dxf::Layout& layout, dxf::Document& doc) const;
};

using Segment = std::variant<Line, Arc, PolyLine, OrientationLine>;

inline Segment mirror(const Segment& s, double a, double b, double c) {
    return std::visit([&](const auto& v) -> Segment { return v.mirror(a, b, c); }, s);
}
inline Segment rotate(const Segment& s, double angle) {
    return std::visit([&](const auto& v) -> Segment { return v.rotate(angle); }, s);
}
inline Segment translate(const Segment& s, const Point2D& d) {
    return std::visit([&](const auto& v) -> Segment { return v.translate(d); }, s);
}
inline void update_bounding_box(const Segment& s, BoundingBox& box) {
    std::visit([&](const auto& v) { v.update_bounding_box(box); }, s);
}
dxf::Entity& to_dxf(const Segment& s, dxf::Layout& layout, dxf::Document& doc);

}  // namespace tavrin::joint
