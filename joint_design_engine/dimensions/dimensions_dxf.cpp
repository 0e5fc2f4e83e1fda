// DXF output of the dimensions. Each renders its graphics at once, so a degenerate dimension
// fails here with dxf::DivisionByZero, which callers catch to redraw without dimensions.
#include "dxf/model/document.hpp"
#include "joint_design_engine/dimensions/dimensions.hpp"

namespace tavrin::joint {

namespace {
dxf::Vec2 v(const Point2D& p) { return {p.x, p.y}; }

// An empty override counts as none: both give "<>", which DXF replaces with the measured value.
dxf::DimParams text_params(const std::optional<std::string>& text_override) {
    dxf::DimParams p;
    p.text = text_override && !text_override->empty() ? *text_override : "<>";
    return p;
}

// Rendering comes before the entity is handed out, because SketchLayout reads lines and texts from
// a dimension's rendered block.
dxf::Entity& rendered(const dxf::DimensionRef& ref) {
    ref.render();
    return ref.entity();
}
}  // namespace

dxf::Entity& AlignedDimension::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    return rendered(layout.add_aligned_dim(v(point1), v(point2), signed_distance(), text_params(text_override)));
}

dxf::Entity& LineLengthDimension::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    return rendered(
        layout.add_aligned_dim(v(line.beginning), v(line.end), signed_distance(), text_params(text_override)));
}

dxf::Entity& AngularDimension::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    dxf::DimParams p;
    // A gap of 0 leaves DIMEXO to the dimension style; create_dxf_document multiplies an override
    // by its drawing scale.
    if (extension_line_gap != 0.0) p.overrides.push_back({"DIMEXO", extension_line_gap});
    return rendered(layout.add_angular_dim_3p(v(center), v(point1), v(point2), v(location()), std::move(p)));
}

dxf::Entity& ArcRadiusDimension::to_dxf(dxf::Layout& layout, dxf::Document&) const {
    // The arc's angles are radians, the leader's direction is degrees: an arc from 0 to π/2 gets
    // its leader at 45°.
    return rendered(layout.add_radius_dim(v(arc.center), arc.radius, leader_angle_deg()));
}

dxf::Entity& to_dxf(const Dimension& d, dxf::Layout& layout, dxf::Document& doc) {
    // Without the explicit return type the lambda would return an Entity by value, which cannot
    // bind to the returned reference.
    return std::visit([&](const auto& dim) -> dxf::Entity& { return dim.to_dxf(layout, doc); }, d);
}

}  // namespace tavrin::joint
