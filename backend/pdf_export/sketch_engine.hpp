#pragma once
// The joint engine behind the PDF sketches: engine DXF document -> the sketch API's SVG.
//
// Header-only on purpose: the PDF library does not link the engine, the program does. Whoever
// assembles the program (the module that mounts the PDF endpoints) installs it once:
//     tavrin::pdf::set_joint_svg_renderer(tavrin::pdf::engine_joint_svg);
#include <string>

#include "backend/joint_sketch/joint_sketch.hpp"
#include "backend/pdf_export/sketch_embedding.hpp"
#include "joint_design_engine/engine.hpp"

namespace tavrin::pdf {

// Throws dxf::DivisionByZero when the dimensions cannot be drawn (the caller retries without).
// Without dimensions the drawing is the weld-sequence background: the part numbers stay out of
// it, where they would be read as bead numbers.
inline std::string engine_joint_svg(const std::string& design_type, const std::string& component1,
                                    const std::string& component2, const joint::ParamMap& params,
                                    bool display_dimensions) {
    dxf::Document doc = joint::generate_joint_dxf_doc(design_type, std::string_view(component1),
                                                      std::string_view(component2), params,
                                                      display_dimensions, display_dimensions);
    return joint_sketch::render_joint_svg(doc);
}

}  // namespace tavrin::pdf
