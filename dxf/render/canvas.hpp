#pragma once
// The element buffer of the SVG renderer: path operations grouped by drawing style, the
// drawing's extents and the work budget. Private to the DXF library.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "dxf/model/tags.hpp"
#include "dxf/render/geometry.hpp"

namespace dxf::svg::detail {

// --- drawing styles and the element buffer -------------------------------------------------

enum class Category : std::uint8_t { Normal, DimText, DimGraphic };

struct Style {
    bool fill = false;
    bool evenodd = false;
    unsigned rgb = 0;
    double width = 0;      // stroke width in drawing units (polyline widths)
    double lineweight = 0;  // lineweight in millimetres, drawn at the page's scale
    std::string dash;  // stroke-dasharray, empty = solid
    Category category = Category::Normal;
    bool operator==(const Style& o) const {
        return fill == o.fill && evenodd == o.evenodd && rgb == o.rgb && width == o.width &&
               lineweight == o.lineweight && dash == o.dash && category == o.category;
    }
    // What the SVG shows of the style (everything but the category), as a hashable key.
    std::string presentation_key() const {
        std::string k(reinterpret_cast<const char*>(&width), sizeof width);
        k.append(reinterpret_cast<const char*>(&lineweight), sizeof lineweight);
        k.push_back(static_cast<char>(fill));
        k.push_back(static_cast<char>(evenodd));
        k.append(reinterpret_cast<const char*>(&rgb), sizeof rgb);
        k += dash;
        return k;
    }
};

struct Element {
    int style = 0;
    std::size_t op_begin = 0, op_end = 0, coord_begin = 0;
};

class Canvas {
public:
    explicit Canvas(std::size_t max_work) : max_work_(max_work) {}

    // Starts drawing in style s; consecutive drawing in one style shares one path element unless
    // `separate` (even-odd fills must not merge: overlapping hatches would cancel out).
    void use(const Style& s, bool separate = false) {
        int id = -1;
        if (!styles_.empty() && styles_[last_style_] == s) {
            id = last_style_;
        } else {
            // Hashed: entities with ever new scales or widths make as many styles.
            std::string key = s.presentation_key();
            key.push_back(static_cast<char>(s.category));
            auto [it, added] = style_ids_.emplace(std::move(key), static_cast<int>(styles_.size()));
            if (added) styles_.push_back(s);
            id = it->second;
        }
        last_style_ = id;
        if (elements_.empty() || elements_.back().style != id || separate) {
            elements_.push_back({id, ops_.size(), ops_.size(), coords_.size()});
        }
    }

    void move_to(P p) { op('M', p); }
    void line_to(P p) { op('L', p); }
    void quad_to(P c, P p) {
        ops_.push_back('Q');
        push(c);
        push(p);
        end_op();
    }
    // Arc from the current point to p on a circle of radius r. `ccw` is the sense in drawing
    // coordinates; `sweep_deg` its included angle (positive) for the extents and the large flag.
    void arc_to(P center, double r, double start_deg, double sweep_deg, bool ccw, P p) {
        ops_.push_back('A');
        coords_.push_back(r);
        coords_.push_back(sweep_deg > 180.0 ? 1 : 0);
        coords_.push_back(ccw ? 1 : 0);
        push(p);
        // Extreme points of the circle that the arc passes.
        double a0 = ccw ? start_deg : start_deg - sweep_deg;
        double first = std::ceil(a0 / 90.0) * 90.0;
        for (double a = first; a <= a0 + sweep_deg + 1e-9; a += 90.0)
            extend({center.x + r * std::cos(a * kDeg), center.y + r * std::sin(a * kDeg)});
        end_op();
    }
    void close() {
        ops_.push_back('Z');
        end_op();
    }

    void work(std::size_t n = 1) {
        work_ += n;
        if (work_ > max_work_)
            throw LimitError(fmt::format("The drawing expands to more than {} elements", max_work_));
    }

    bool empty_extents() const { return !(min_x_ <= max_x_); }
    double min_x() const { return min_x_; }
    double min_y() const { return min_y_; }
    double max_x() const { return max_x_; }
    double max_y() const { return max_y_; }

    const std::vector<Style>& styles() const { return styles_; }
    const std::vector<Element>& elements() const { return elements_; }
    const std::vector<char>& ops() const { return ops_; }
    const std::vector<double>& coords() const { return coords_; }

private:
    void op(char o, P p) {
        ops_.push_back(o);
        push(p);
        end_op();
    }
    void push(P p) {
        coords_.push_back(p.x);
        coords_.push_back(p.y);
        extend(p);
    }
    void extend(P p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        min_x_ = std::min(min_x_, p.x);
        max_x_ = std::max(max_x_, p.x);
        min_y_ = std::min(min_y_, p.y);
        max_y_ = std::max(max_y_, p.y);
    }
    void end_op() {
        elements_.back().op_end = ops_.size();
        work();
    }

    std::size_t max_work_;
    std::size_t work_ = 0;
    std::vector<Style> styles_;
    std::unordered_map<std::string, int> style_ids_;
    int last_style_ = 0;
    std::vector<Element> elements_;
    std::vector<char> ops_;
    std::vector<double> coords_;
    double min_x_ = std::numeric_limits<double>::infinity(), min_y_ = min_x_;
    double max_x_ = -std::numeric_limits<double>::infinity(), max_y_ = max_x_;
};

}  // namespace dxf::svg::detail
