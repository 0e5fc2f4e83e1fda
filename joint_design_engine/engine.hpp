// Entry of the joint design engine: from a design type, two component types and a parameter
// map to a configured design, and from a configured design to a DXF document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dxf/model/document.hpp"
#include "joint_design_engine/designs/design_base.hpp"
#include "joint_design_engine/params.hpp"

namespace tavrin::joint {

// A design with its slots and parameters set, not yet placed. Angles in `params` are degrees.
// Text values for numeric parameters throw std::invalid_argument.
std::unique_ptr<DesignBase> create_configured_design(DesignType design_type,
                                                     std::optional<ComponentType> component1_type = std::nullopt,
                                                     std::optional<ComponentType> component2_type = std::nullopt,
                                                     const ParamMap& params = {});
// The same from the enumeration strings; unknown strings throw std::invalid_argument with
// "Unknown design type: …" or "Unknown component type: …".
std::unique_ptr<DesignBase> create_configured_design(std::string_view design_type,
                                                     std::optional<std::string_view> component1_type,
                                                     std::optional<std::string_view> component2_type,
                                                     const ParamMap& params = {});

// Text and arrow scale: 1 for a joint 50 units across, 1 for an empty box.
double font_size_factor(const BoundingBox& box);

// Runs the placement. A degenerate dimension throws dxf::DivisionByZero.
// number_labels false leaves out the part numbers "1" and "2" (the weld-sequence background,
// where they would read as bead numbers).
dxf::Document create_dxf_document(DesignBase& design, bool display_dimensions = true, bool number_labels = true);

dxf::Document generate_joint_dxf_doc(DesignType design_type, std::optional<ComponentType> component1_type,
                                     std::optional<ComponentType> component2_type, const ParamMap& params = {},
                                     bool display_dimensions = true);
dxf::Document generate_joint_dxf_doc(std::string_view design_type, std::optional<std::string_view> component1_type,
                                     std::optional<std::string_view> component2_type, const ParamMap& params = {},
                                     bool display_dimensions = true, bool number_labels = true);

// The document as DXF text (UTF-8 bytes).
std::string generate_joint_dxf(DesignType design_type, std::optional<ComponentType> component1_type,
                               std::optional<ComponentType> component2_type, const ParamMap& params = {},
                               bool display_dimensions = true);
std::string generate_joint_dxf(std::string_view design_type, std::optional<std::string_view> component1_type,
                               std::optional<std::string_view> component2_type, const ParamMap& params = {},
                               bool display_dimensions = true);

}  // namespace tavrin::joint
