// Small helpers shared by the joint engine tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "dxf/model/document.hpp"
#include "joint_design_engine/geometry.hpp"

namespace tavrin::joint::testing {

inline constexpr double kTol = 1e-4;

inline void expect_point(const Point2D& p, double x, double y, double tol = kTol) {
    EXPECT_NEAR(p.x, x, tol) << "x of (" << p.x << ", " << p.y << ")";
    EXPECT_NEAR(p.y, y, tol) << "y of (" << p.x << ", " << p.y << ")";
}

// Counter-clockwise sweep in degrees at `c` from the ray through p1 to the ray through p2.
inline double ccw_sweep_deg(const Point2D& c, const Point2D& p1, const Point2D& p2) {
    const double a1 = std::atan2(p1.y - c.y, p1.x - c.x);
    const double a2 = std::atan2(p2.y - c.y, p2.x - c.x);
    return rad_to_deg(normalize_angle_rad(a2 - a1));
}

template <class T>
std::vector<const T*> entities_of(const dxf::Layout& layout) {
    std::vector<const T*> out;
    for (const auto& e : layout)
        if (const T* t = e.get<T>()) out.push_back(t);
    return out;
}

template <class T>
std::vector<const dxf::Entity*> entity_refs_of(const dxf::Layout& layout) {
    std::vector<const dxf::Entity*> out;
    for (const auto& e : layout)
        if (e.is<T>()) out.push_back(&e);
    return out;
}

}  // namespace tavrin::joint::testing
