/*
 * Turns the two placed components of a design into point lists, with arcs sampled into chords, and
 * writes them with their common bounding box as JSON. The design's placement runs first, then each
 * component's segments become outlines rounded to 4 decimals. The box is taken from these rounded
 * points, so it matches the listed coordinates exactly.
 */
#include "joint_design_engine/extract_vertices.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace tavrin::joint {

namespace {

constexpr double kTiny = 1e-10;

// Rounds to 4 decimals on the exact binary value, half to even, as decimal rounding does.
double round4(double v) {
    // Formatting avoids the extra error of scaling by 10000 first; the exact tie 0.03125 becomes
    // 0.0312.
    const std::string s = fmt::format("{:.4f}", v);
    return std::strtod(s.c_str(), nullptr);
}

Point2D round4(const Point2D& p) { return {round4(p.x), round4(p.y)}; }

Outline polyline_points(const PolyLine& pl, int n) {
    Outline pts;
    const auto& vs = pl.vertices;
    for (std::size_t i = 0; i < vs.size(); ++i) {
        pts.push_back(vs[i].position);
        // A vertex's bulge shapes the edge to the next vertex, so the last one's is not read.
        if (std::abs(vs[i].bulge) > kTiny && i + 1 < vs.size()) {
            auto mid = bulge_arc_points(vs[i].position, vs[i + 1].position, vs[i].bulge, n);
            pts.insert(pts.end(), mid.begin(), mid.end());
        }
    }
    return pts;
}

Outline arc_points(const Arc& arc, int n) {
    double start = arc.beginning_angle, end = arc.end_angle;
    // Puts end on the side of start that the direction demands: clockwise from 0 to π/2 runs to
    // -3π/2. Equal angles give a full circle.
    if (arc.clockwise) {
        if (end >= start) end -= 2 * PI;
    } else if (end <= start) {
        end += 2 * PI;
    }
    Outline pts;
    // Gives n + 1 points, both ends included, whereas bulge_arc_points leaves the ends to its
    // caller.
    for (int i = 0; i <= n; ++i) pts.push_back(arc.calculate_point(start + (end - start) * i / n));
    return pts;
}

std::vector<Outline> component_outlines(const std::optional<ComponentBase>& component, int n) {
    std::vector<Outline> out;
    if (!component) return out;
    for (const auto& seg : component->segments()) {
        Outline pts;
        if (const auto* pl = std::get_if<PolyLine>(&seg)) {
            pts = polyline_points(*pl, n);
            // Rounding precedes the closing test, so ends that differ only below the fourth
            // decimal don't add a repeated point.
            for (auto& p : pts) p = round4(p);
            if (pts.size() < 2) continue;
            if (pts.front() != pts.back()) pts.push_back(pts.front());
        } else if (const auto* line = std::get_if<Line>(&seg)) {
            pts = {round4(line->beginning), round4(line->end)};
        } else if (const auto* arc = std::get_if<Arc>(&seg)) {
            pts = arc_points(*arc, n);
            for (auto& p : pts) p = round4(p);
        } else {
            continue;  // orientation lines are no material
        }
        out.push_back(std::move(pts));
    }
    return out;
}

nlohmann::ordered_json outlines_json(const std::vector<Outline>& outlines) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& o : outlines) {
        nlohmann::ordered_json pts = nlohmann::ordered_json::array();
        for (const auto& p : o) pts.push_back({p.x, p.y});
        arr.push_back(std::move(pts));
    }
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    obj["outlines"] = std::move(arr);
    return obj;
}

}  // namespace

std::vector<Point2D> bulge_arc_points(const Point2D& p1, const Point2D& p2, double bulge, int n) {
    std::vector<Point2D> pts;
    if (std::abs(bulge) < kTiny) return pts;
    const double c = p1.distance(p2);
    // The bulge is the tangent of a quarter of the arc's angle, negative for clockwise. From (0,
    // 0) to (2, 0) with bulge 1, theta is π, r is 1, the centre is (1, 0), and n = 2 yields the
    // single point (1, -1).
    const double theta = 4.0 * std::atan(bulge);
    const double s = std::sin(theta / 2);
    // Guards the divisions by c and s below; the caller then keeps a straight edge.
    if (c < kTiny || std::abs(s) < kTiny) return pts;
    const double r = c / (2.0 * std::abs(s));
    const Point2D m = (p1 + p2) * 0.5;
    const Point2D normal{-(p2.y - p1.y) / c, (p2.x - p1.x) / c};
    // The normal points left of the chord. The signs of s and the cosine move the centre to the
    // right for clockwise arcs up to a half circle, and swap sides beyond that.
    const Point2D center = m + normal * ((c / 2) * std::cos(theta / 2) / s);
    const double start = std::atan2(p1.y - center.y, p1.x - center.x);
    double end = std::atan2(p2.y - center.y, p2.x - center.x);
    if (bulge > 0) {
        if (end <= start) end += 2 * PI;
    } else if (end >= start) {
        end -= 2 * PI;
    }
    for (int i = 1; i < n; ++i) {
        const double a = start + (end - start) * i / n;
        pts.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
    }
    return pts;
}

JointVertices extract_vertex_outlines(DesignBase& design, int arc_segments) {
    // arc_points divides by this count, so it must be at least 1.
    if (arc_segments < 1) arc_segments = 1;
    design.set_component_transformations();
    JointVertices r;
    r.component1 = component_outlines(design.result_component1(), arc_segments);
    r.component2 = component_outlines(design.result_component2(), arc_segments);
    BoundingBox box;
    for (const auto* list : {&r.component1, &r.component2})
        for (const auto& o : *list)
            for (const auto& p : o) box.update(p);
    // Without any points, the bounds keep the initial values of JointVertices.
    if (box.has_points()) {
        r.min_x = box.min_x;
        r.min_y = box.min_y;
        r.max_x = box.max_x;
        r.max_y = box.max_y;
    }
    return r;
}

nlohmann::ordered_json extract_vertices(DesignBase& design, int arc_segments) {
    const JointVertices v = extract_vertex_outlines(design, arc_segments);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["component1"] = outlines_json(v.component1);
    j["component2"] = outlines_json(v.component2);
    // Pairs that start with a string make the JSON library build an object here, not nested
    // arrays.
    j["bounding_box"] = {{"min_x", v.min_x}, {"min_y", v.min_y}, {"max_x", v.max_x}, {"max_y", v.max_y}};
    return j;
}

}  // namespace tavrin::joint
