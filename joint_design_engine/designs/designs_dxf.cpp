// Model-space extras of the designs: the fillet joint's a-size labels.
#include "dxf/model/document.hpp"
#include "joint_design_engine/designs/design_base.hpp"

namespace tavrin::joint {

// The factor that sizes the text is also handed to a_size_labels, so anchors and leader points are
// worked out for the size drawn.
void FilletWeldDesign::add_additional_dxf_entities(dxf::Document&, dxf::Layout& msp, double f) {
    for (const auto& label : a_size_labels(f)) {
        msp.add_mtext(label.text, {label.insert.x, label.insert.y}, DimensionFormat::TEXT_HEIGHT * f,
                      label.top_right ? dxf::MTextAttach::TopRight : dxf::MTextAttach::TopLeft);
        // Point order matters: a DXF leader has its arrowhead at the first vertex.
        std::vector<dxf::Vec2> pts;
        for (const auto& p : label.leader) pts.push_back({p.x, p.y});
        msp.add_leader(std::move(pts), "Standard");
    }
}

}  // namespace tavrin::joint
