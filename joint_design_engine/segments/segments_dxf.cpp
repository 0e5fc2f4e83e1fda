// DXF output of the segments.
#include "dxf/model/document.hpp"
#include "joint_design_engine/segments/segments.hpp"

namespace tavrin::joint {

namespace {
dxf::Vec2 v(const Point2D& p) { return {p.x, p.y}; }
}  // namespace

dxf::Entity& Line::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    return layout.add_line(v(beginning), v(end));
}

dxf::Entity& Arc::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    // DXF arcs always run counter-clockwise: a clockwise arc is written from its end.
    const double start = clockwise ? end_angle : beginning_angle;
    // A clockwise arc from 90° to 0° is thus written as 0° to 90°, the same quarter circle.
    const double stop = clockwise ? beginning_angle : end_angle;
    return layout.add_arc(v(center), radius, rad_to_deg(start), rad_to_deg(stop));
}

dxf::Entity& PolyLine::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    std::vector<dxf::PolyVertex> points;
    points.reserve(vertices.size());
    // The bulge passes through unchanged because Vertex already keeps it in the DXF convention.
    for (const auto& vx : vertices) points.push_back({vx.position.x, vx.position.y, 0.0, 0.0, vx.bulge});
    return layout.add_lwpolyline(std::move(points), is_closed);
}

dxf::Entity& OrientationLine::to_dxf(dxf::Layout& layout, dxf::Document& doc) const {
    // The linetype is looked up by name and added once per document. The first line written
    // therefore fixes the pattern, and later lines with other lengths share it.
    if (!line_lengths.empty() && doc.find_linetype(LINETYPE_NAME) == nullptr) {
        std::vector<double> pattern{0.0};
        // Positive lengths are dashes, negative ones gaps.
        pattern.insert(pattern.end(), line_lengths.begin(), line_lengths.end());
        doc.add_linetype(LINETYPE_NAME, pattern);
    }
    dxf::Entity& e = layout.add_line(v(beginning), v(end));
    // Set only when there are lengths, since the definition above is skipped without them and the
    // name might not exist.
    if (!line_lengths.empty()) e.linetype = LINETYPE_NAME;
    e.lineweight = line_weight;
    return e;
}

dxf::Entity& to_dxf(const Segment& s, dxf::Layout& layout, dxf::Document& doc) {
    // The explicit return type matters: without it the lambda would return the entity by value
    // instead of the reference held by the layout.
    return std::visit([&](const auto& seg) -> dxf::Entity& { return seg.to_dxf(layout, doc); }, s);
}

}  // namespace tavrin::joint
