// 2D points, bounding boxes and angle helpers of the joint design engine. Lengths are drawing
// units, angles radians counter-clockwise from +x.
#pragma once

#include <cmath>
#include <limits>
#include <numbers>

namespace tavrin::joint {

// Tolerance with which lengths and angles count as zero (non-zero when |v| > EPSILON).
inline constexpr double EPSILON = 0.0001;
inline constexpr double PI = std::numbers::pi;

inline bool equals_epsilon(double a, double b, double eps = EPSILON) { return std::abs(a - b) < eps; }
inline double deg_to_rad(double d) { return d * PI / 180.0; }
inline double rad_to_deg(double r) { return r * 180.0 / PI; }
// Floor modulo, so negative angles come out positive: [0, 2π).
double normalize_angle_rad(double a);
double normalize_angle_deg(double a);
// Direction angle of the line a·x + b·y + c = 0.
inline double angle_of_line(double a, double b, double c) { return std::atan2(-a, b); }

struct Point2D {
    double x = 0.0;
    double y = 0.0;

    double distance(const Point2D& o) const { return std::hypot(x - o.x, y - o.y); }
    double length() const { return std::hypot(x, y); }
    Point2D normalize() const;
    // Reflection across a·x + b·y + c = 0; (0, 0, c) leaves the point where it is.
    Point2D mirror(double a, double b, double c) const;
    Point2D rotate(double angle) const;
    Point2D translate(double dx, double dy) const { return {x + dx, y + dy}; }
    Point2D translate_pt(const Point2D& d) const { return {x + d.x, y + d.y}; }

    friend Point2D operator+(const Point2D& p, const Point2D& q) { return {p.x + q.x, p.y + q.y}; }
    friend Point2D operator-(const Point2D& p, const Point2D& q) { return {p.x - q.x, p.y - q.y}; }
    friend Point2D operator*(const Point2D& p, double s) { return {p.x * s, p.y * s}; }
    friend Point2D operator*(double s, const Point2D& p) { return {p.x * s, p.y * s}; }
    friend bool operator==(const Point2D&, const Point2D&) = default;
};

struct BoundingBox {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    void update(const Point2D& p) {
        if (p.x < min_x) min_x = p.x;
        if (p.y < min_y) min_y = p.y;
        if (p.x > max_x) max_x = p.x;
        if (p.y > max_y) max_y = p.y;
    }
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
    // -inf for a box that saw no point; callers treat size <= 0 as empty.
    double size() const { return width() > height() ? width() : height(); }
    bool has_points() const { return min_x <= max_x && min_y <= max_y; }
};

}  // namespace tavrin::joint
