#include "joint_design_engine/geometry.hpp"

namespace tavrin::joint {

double normalize_angle_rad(double a) {
    const double full = 2.0 * PI;
    double r = a - full * std::floor(a / full);
    // Rounding can land exactly on 2π for tiny negative inputs.
    return r >= full ? 0.0 : r;
}

double normalize_angle_deg(double a) {
    double r = a - 360.0 * std::floor(a / 360.0);
    return r >= 360.0 ? 0.0 : r;
}

Point2D Point2D::normalize() const {
    const double l = length();
    if (l == 0.0) return {0.0, 0.0};
    return {x / l, y / l};
}

Point2D Point2D::mirror(double a, double b, double c) const {
    const double n2 = a * a + b * b;
    if (n2 == 0.0) return *this;
    // Foot of the perpendicular, then as far again beyond it.
    const double t = (a * x + b * y + c) / n2;
    const Point2D foot{x - a * t, y - b * t};
    return {2.0 * foot.x - x, 2.0 * foot.y - y};
}

Point2D Point2D::rotate(double angle) const {
    const double c = std::cos(angle), s = std::sin(angle);
    return {x * c - y * s, x * s + y * c};
}

}  // namespace tavrin::joint
