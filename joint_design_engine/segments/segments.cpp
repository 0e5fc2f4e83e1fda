/*
 * Builds lines from a start, a direction and a limit, and computes the moved copies of arcs and
 * polylines. Rotation turns around the origin, so rotating before or after a translation gives
 * different results.
 */
#include "joint_design_engine/segments/segments.hpp"

#include <algorithm>

namespace tavrin::joint {

Line Line::create_line_angle(const Point2D& beginning, double angle, double length) {
    return {beginning, {beginning.x + length * std::cos(angle), beginning.y + length * std::sin(angle)}};
}

// From (1, 2) at 45° with x = 4 the end is (4, 5). A limit behind the start gives a line running
// backwards.
Line Line::create_line_x_limit(const Point2D& beginning, double angle, double x) {
    return {beginning, {x, (x - beginning.x) * std::tan(angle) + beginning.y}};
}

Line Line::create_line_y_limit(const Point2D& beginning, double angle, double y) {
    return {beginning, {(y - beginning.y) / std::tan(angle) + beginning.x, y}};
}

double Arc::calculate_angle_y_constraint(double y) const {
    // A zero radius makes the arc a point; keep the angle finite instead of 0/0.
    const double dy = y - center.y;
    const double ratio = radius != 0.0 ? dy / radius : (dy > 0.0 ? 1.0 : dy < 0.0 ? -1.0 : 0.0);
    // A height beyond the circle ends at its top or bottom, where asin would otherwise give NaN.
    const double s = std::clamp(ratio, -1.0, 1.0);
    // Two angles reach the same height; a non-zero sine of the beginning angle picks the left one.
    // With radius 2 and y one unit above the center that is 150°, otherwise 30°.
    if (std::sin(beginning_angle) != 0.0) return PI - std::asin(s);
    return std::asin(s);
}

Arc Arc::mirror(double a, double b, double c) const {
    const double phi = angle_of_line(a, b, c);
    // A direction t reflects to 2·phi − t: across a vertical line (phi = −90°) 0° becomes −180°,
    // normalized to 180°. Reflection reverses the sense of travel, so the clockwise flag flips
    // too.
    return {center.mirror(a, b, c), radius, normalize_angle_rad(2.0 * phi - beginning_angle),
            normalize_angle_rad(2.0 * phi - end_angle), !clockwise};
}

Arc Arc::rotate(double angle) const {
    // The angles are not normalized here and can pass 2π.
    return {center.rotate(angle), radius, beginning_angle + angle, end_angle + angle, clockwise};
}

Arc Arc::translate(const Point2D& d) const {
    return {center.translate_pt(d), radius, beginning_angle, end_angle, clockwise};
}

PolyLine PolyLine::mirror(double a, double b, double c) const {
    PolyLine r{{}, is_closed};
    r.vertices.reserve(vertices.size());
    for (const auto& v : vertices) r.vertices.push_back(v.mirror(a, b, c));
    return r;
}

PolyLine PolyLine::rotate(double angle) const {
    PolyLine r{{}, is_closed};
    r.vertices.reserve(vertices.size());
    for (const auto& v : vertices) r.vertices.push_back(v.rotate(angle));
    return r;
}

PolyLine PolyLine::translate(const Point2D& d) const {
    PolyLine r{{}, is_closed};
    r.vertices.reserve(vertices.size());
    for (const auto& v : vertices) r.vertices.push_back(v.translate(d));
    return r;
}

void PolyLine::update_bounding_box(BoundingBox& box) const {
    for (const auto& v : vertices) box.update(v.position);
}

}  // namespace tavrin::joint
