#pragma once
// Renders a layout of a document to SVG. Drawing units are taken as millimetres; the y axis is
// flipped (SVG y = -DXF y). Texts become filled glyph outlines of the text style's font (looked
// up in font::FontManager). Every element carries a class: "C1" the page background, "C2" the
// texts drawn from a DIMENSION's block, "C3" the other graphics of dimensions (lines, arcs,
// arrows), "C4" and up one class per other drawing style.
#include <cstddef>
#include <string>

#include "dxf/model/document.hpp"

namespace dxf::svg {

struct RenderOptions {
    // Page background; empty = none.
    std::string background = "#FFFFFF";
    // Page size in millimetres; 0 x 0 fits the page to the drawing's extents.
    double page_width = 0.0;
    double page_height = 0.0;
    // Lineweights relative to the picture: when > 0, they are drawn as if the larger side of the
    // page were printed this many millimetres long, so that thick and thin lines keep their
    // share of the picture at any drawing size; 0 takes drawing units as millimetres.
    double print_size = 0.0;
    // Lineweight for entities whose lineweight resolves to "default" (hundredths of a mm).
    int default_lineweight = 25;
    // Nesting depth of block references that is still drawn.
    int max_block_depth = 16;
    // Bound on the work of one rendering (entity visits, emitted path points); a drawing that
    // expands beyond it (hostile block fan-out, MINSERT grids) fails with LimitError.
    std::size_t max_work = 4'000'000;
};

// Throws LimitError when the drawing exceeds `max_work`.
std::string render_layout(const Document& doc, const Layout& layout, const RenderOptions& options = {});
std::string render_modelspace(const Document& doc, const RenderOptions& options = {});

// RGB of an AutoCAD colour index (1..255); 7 is returned as black (drawn on white).
unsigned aci_to_rgb(int aci);

}  // namespace dxf::svg
