// DXF block output of a (placed) component.
#include "dxf/model/document.hpp"
#include "joint_design_engine/components/component_base.hpp"

namespace tavrin::joint {

// Appends a new block to the document and returns a reference to it, so the caller can go on
// editing it.
dxf::Layout& ComponentBase::to_dxf_block(dxf::Document& doc, const std::string& geometry_layer,
                                         const std::string& dimension_layer, double font_size_factor,
                                         bool display_dimensions, bool number_label) const {
    dxf::Layout& block = doc.new_block(block_name());
    // The unqualified name would find members first, so the namespace is spelled out; the entity
    // it returns then takes its layer.
    for (const auto& s : segments()) joint::to_dxf(s, block, doc).layer = geometry_layer;
    if (display_dimensions)
        for (const auto& d : dimensions()) joint::to_dxf(d, block, doc).layer = dimension_layer;
    if (!number_label) return block;
    const Point2D p = label_position();
    // Centred on the label position; neither layer name is applied to this text.
    block.add_text(std::to_string(number()), {p.x, p.y}, LABEL_TEXT_HEIGHT_FACTOR * font_size_factor, 0.0,
                   dxf::TextAlign::MiddleCenter);
    return block;
}

}  // namespace tavrin::joint
