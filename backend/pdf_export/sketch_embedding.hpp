#pragma once
// The two drawings of a procedure document's PDF: the joint sketch (with dimensions) and the
// weld sequence drawn over the same joint without dimensions, both rotated and zoomed as the
// user set them and given a fixed print size.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "joint_design_engine/params.hpp"

namespace tavrin::pdf {

using Json = nlohmann::ordered_json;

// Draws a parametric joint as SVG text (the engine's DXF document rendered like the sketch API
// does). Throws dxf::DivisionByZero when the dimensions cannot be computed.
using JointSvgRenderer =
    std::function<std::string(const std::string& design_type, const std::string& component1,
                              const std::string& component2, const joint::ParamMap& params,
                              bool display_dimensions)>;
// Installs the renderer of parametric joints (the program installs engine_joint_svg from
// sketch_engine.hpp; tests install their own). Without one, parametric joints are left out.
void set_joint_svg_renderer(JointSvgRenderer renderer);

std::optional<std::string> generate_joint_svg(const Json& record, bool display_dimensions = true);
std::optional<std::string> generate_sequence_svg(const Json& record,
                                                  const std::optional<std::string>& plain_joint);
std::string apply_svg_rotation_zoom(const std::string& svg, const Json& joint_design_config);
std::string strip_dimension_paths(const std::string& content);
std::string canvas_to_viewbox_transform(const std::string& viewbox);
std::string expand_viewbox_for_segments(const std::string& viewbox, const Json& segments);
std::string fit_svg_for_pdf(const std::string& svg);

// Joint drawing and weld-sequence drawing ready for the templates, in the order every PDF
// endpoint uses: joint, plain joint, sequence, rotation/zoom, print size. Throws when a stored
// viewBox is not numeric.
struct SketchPair {
    std::optional<std::string> joint_svg;
    std::optional<std::string> sequence_svg;
};
SketchPair prepare_sketches(const Json& record);

// Removes scripts, event handlers, foreign objects and references to anything outside the
// document from uploaded SVG markup (the renderer must fetch nothing and run nothing).
std::string sanitize_svg(const std::string& svg);

}  // namespace tavrin::pdf
