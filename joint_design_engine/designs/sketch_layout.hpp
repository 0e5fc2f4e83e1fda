// Clear placement of the texts of a joint drawing. Outlines and centre lines are fixed; the
// component numbers, the dimension texts and the dimension lines that lead to them are placed one
// after another, each at the first of its candidate places whose text touches no line, no other
// text and (for dimension texts) no material. Sizes are in drawing units and follow the text
// height, so the drawing looks the same at every joint size.
#pragma once

#include <string>
#include <vector>

#include "dxf/model/document.hpp"

namespace tavrin::joint::layout {

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Box inflated(double d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct Seg {
    dxf::Vec2 a, b;
};

bool intersects(const Box& box, const Seg& s);

// Lines and text boxes of entities: lines, arcs and polylines (arcs sampled), arrowheads, leaders,
// texts and MTEXT (boxes from the bundled font's widths and the cap height). DIMENSION entities
// contribute their rendered block.
struct Shapes {
    std::vector<Seg> segs;
    std::vector<Box> texts;
    void add(const dxf::Document& doc, const dxf::Entity& e);
    void add_all(const dxf::Document& doc, const dxf::Layout& layout);
};

class SketchLayout {
public:
    // `text_height`: the dimension text height; clearances and search steps follow it.
    SketchLayout(dxf::Document& doc, double text_height) : doc_(doc), h_(text_height) {}

    // Fixed drawing: an outline (its polylines also bound the material) or a centre line.
    void add_outline(const dxf::Layout& block);
    // Adds a TEXT with the component number at the clear place nearest to `preferred`.
    void place_label(dxf::Layout& block, const std::string& text, dxf::Vec2 preferred, double height);
    // Takes in drawing that is placed by its owner (leaders and their texts).
    void add_fixed(const dxf::Entity& e);
    // Moves a rendered DIMENSION (its offset, arc radius or leader direction, and its text) to
    // its first clear candidate; `outside_material`: its dimension line must not run through a
    // part either.
    void place_dimension(dxf::Entity& dimension, bool outside_material);

private:
    int conflicts(const Shapes& candidate, bool text_in_material_counts, bool line_in_material_counts) const;
    // `except`: the part whose material does not count (a component number's own part).
    bool in_material(dxf::Vec2 p, const std::string& except = {}) const;
    bool box_in_material(const Box& b, const std::string& except = {}) const;

    dxf::Document& doc_;
    double h_;
    Shapes placed_;
    struct Material {
        std::string part;  // the block of the component
        std::vector<dxf::Vec2> outline;
    };
    std::vector<Material> material_;
};

}  // namespace tavrin::joint::layout
