/*
 * Computes the point that an angular dimension's arc passes through.
 */
#include "joint_design_engine/dimensions/dimensions.hpp"

namespace tavrin::joint {

Point2D AngularDimension::location() const {
    const double a1 = std::atan2(point1.y - center.y, point1.x - center.x);
    const double a2 = std::atan2(point2.y - center.y, point2.x - center.x);
    // Halving the normalised difference keeps m inside the sweep across the jump of atan2: 170°
    // and -170° give 180°, not 0°.
    const double m = a1 + normalize_angle_rad(a2 - a1) / 2.0;
    return {center.x + radius * std::cos(m), center.y + radius * std::sin(m)};
}

}  // namespace tavrin::joint
