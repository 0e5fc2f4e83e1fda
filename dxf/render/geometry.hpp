#pragma once
// Plane geometry of the SVG renderer: points and affine matrices. Private to the DXF library.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "dxf/model/entities.hpp"

namespace dxf::svg::detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

struct P {
    double x = 0, y = 0;
};
inline P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
inline P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
inline P operator*(P a, double k) { return {a.x * k, a.y * k}; }
inline double len(P a) { return std::hypot(a.x, a.y); }
inline P pt(const Vec2& v) { return {v.x, v.y}; }

// x' = a x + c y + e, y' = b x + d y + f
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    P apply(P p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    P apply_vec(P p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
    double det() const { return a * d - b * c; }
    // Uniform scale with rotation and possibly a mirror: circles stay circles.
    bool similarity() const {
        double l1 = std::hypot(a, b), l2 = std::hypot(c, d);
        if (l1 <= 0 || l2 <= 0) return false;
        return std::fabs(l1 - l2) <= 1e-9 * std::max(l1, l2) && std::fabs(a * c + b * d) <= 1e-9 * l1 * l2;
    }
    double scale() const { return std::sqrt(std::fabs(det())); }
};
inline Matrix operator*(const Matrix& m, const Matrix& n) {
    return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b, m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}
inline Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
inline Matrix rotate_deg(double deg) {
    double r = deg * kDeg, cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}
inline Matrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }


// The arc of a polyline edge from p to q with a bulge: centre, radius, start angle and signed
// included angle (radians). False for a straight edge.
struct BulgeArc {
    P center;
    double radius = 0, start = 0, sweep = 0;
};
inline bool bulge_arc(P p, P q, double bulge, BulgeArc& arc) {
    const double chord = len(q - p);
    if (std::fabs(bulge) < 1e-10 || chord < 1e-12 || !std::isfinite(bulge)) return false;
    arc.sweep = 4.0 * std::atan(bulge);
    arc.radius = chord / (2.0 * std::fabs(std::sin(arc.sweep / 2)));
    const P mid = (p + q) * 0.5, nrm{-(q.y - p.y) / chord, (q.x - p.x) / chord};
    arc.center = mid + nrm * ((chord / 2) * std::cos(arc.sweep / 2) / std::sin(arc.sweep / 2));
    arc.start = std::atan2(p.y - arc.center.y, p.x - arc.center.x);
    return true;
}

// Pieces of at most 10 degrees for an arc drawn as straight edges.
inline int arc_pieces(double sweep) {
    return std::max(2, static_cast<int>(std::ceil(std::fabs(sweep) / (10 * kDeg))));
}

}  // namespace dxf::svg::detail
