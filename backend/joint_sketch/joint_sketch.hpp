#pragma once
// The joint sketch API without its HTTP layer: query strings to engine parameters, DXF drawings
// to the SVG that the sketch editor and the PDF export show, and the import of replacement
// drawings. The router (backend/routers/joint_sketch.cpp) only wires these to the endpoints.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxf/model/document.hpp"
#include "joint_design_engine/designs/design_base.hpp"
#include "joint_design_engine/params.hpp"

namespace tavrin::joint_sketch {

// Query keys that are not engine parameters.
inline constexpr std::string_view _KNOWN_KEYS[] = {"zoom",       "rotation",    "component1",
                                                   "component2", "design_type", "display_dimensions"};

struct ParsedRange {
    double midpoint = 0.0;
    std::string text;  // the value trimmed of surrounding blanks
};

// "2-4" -> {3.0, "2-4"}, "1,5 – 2,5" -> {2.0, ...}; nullopt when the value is not a range.
std::optional<ParsedRange> parse_range(std::string_view value);

// A decimal number with "," taken as the decimal point; nullopt for anything else (texts,
// infinities, NaN).
std::optional<double> parse_number(std::string_view value);

// Query items in order -> engine parameters: known keys skipped, ranges give the midpoint and
// key + "_text", numbers become numbers, anything else stays text.
joint::ParamMap collect_params(const std::vector<std::pair<std::string, std::string>>& items);

// Registers the bundled fonts and runs the font self-test, once per process (a failure is not
// retried). Never throws.
void ensure_fonts();

// Renders the model space of `doc` with the bundled font, transparent, scalable and with the
// viewBox padded by 5 % and rounded. Forces "DejaVuSans.ttf" on every text style of `doc`.
std::string render_joint_svg(dxf::Document& doc);

// The post-processing of render_joint_svg on a rendered SVG text (exposed for tests).
std::string postprocess_svg(std::string svg);

// The placeholder answered for a model space without entities.
extern const char* const EMPTY_DXF_SVG;

// The configured design, or http::ValidationError (422) naming the query key of every given
// value that leaves a component without an outline.
std::unique_ptr<joint::DesignBase> configure_drawable(std::string_view design_type, std::string_view component1,
                                                      std::string_view component2, const joint::ParamMap& params);

// Builds the joint's DXF document (refusing undrawable values as configure_drawable); a division by zero while drawing the dimensions is retried
// once without dimensions. Other failures propagate.
dxf::Document build_joint_doc(std::string_view design_type, std::string_view component1,
                              std::string_view component2, const joint::ParamMap& params,
                              bool display_dimensions);

// The largest drawing file import_drawing reads (the DXF reader's own bound).
std::size_t max_import_bytes();

// The import of /api/joint-import: file name + bytes -> the JSON answer. Throws
// http::HttpError(400, message) for the refusals.
nlohmann::ordered_json import_drawing(std::string_view filename, std::string_view bytes);

// The answer of /api/joint-meta.
nlohmann::ordered_json joint_meta();

}  // namespace tavrin::joint_sketch
