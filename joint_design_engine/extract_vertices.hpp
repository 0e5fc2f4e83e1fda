// Plain polygons of a configured design for the front end's 3D view: every placed outline as a
// point list with arcs replaced by straight pieces, plus the common bounding box.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "joint_design_engine/designs/design_base.hpp"

namespace tavrin::joint {

inline constexpr int DEFAULT_ARC_SEGMENTS = 16;

using Outline = std::vector<Point2D>;

struct JointVertices {
    std::vector<Outline> component1;
    std::vector<Outline> component2;
    // Over every (rounded) point of both components; all 0 when there is none.
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// The n − 1 points strictly between p1 and p2 on the bulge arc (none for a straight or
// degenerate edge).
std::vector<Point2D> bulge_arc_points(const Point2D& p1, const Point2D& p2, double bulge, int arc_segments);

// Runs the design's placement; coordinates rounded to 4 decimal places.
JointVertices extract_vertex_outlines(DesignBase& design, int arc_segments = DEFAULT_ARC_SEGMENTS);

// {"component1": {"outlines": [[[x, y], …], …]}, "component2": {…},
//  "bounding_box": {"min_x", "min_y", "max_x", "max_y"}}
nlohmann::ordered_json extract_vertices(DesignBase& design, int arc_segments = DEFAULT_ARC_SEGMENTS);

}  // namespace tavrin::joint
