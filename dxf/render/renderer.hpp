#pragma once
// The SVG renderer's state: property resolution (properties.cpp), the walk over entities and
// block references (traversal.cpp), texts (texts.cpp) and the SVG output (output.cpp).
// Private to the DXF library.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dxf/render/canvas.hpp"
#include "dxf/render/font.hpp"
#include "dxf/render/svg.hpp"

namespace dxf::svg::detail {

struct Context {
    Matrix m;
    int depth = 0;
    Category category = Category::Normal;  // DimText/DimGraphic inside a DIMENSION's block
    bool in_dimension = false;
    // Properties that BYBLOCK and layer "0" entities take from the enclosing reference.
    const Layer* layer = nullptr;
    int color = 7;
    int lineweight = kLineweightDefault;
    std::string_view linetype = "Continuous";
    double ltscale = 1.0;
};

// Degrees beyond this are not drawn as curves: the reader clamps to it as well.
inline constexpr int kMaxSplineDegree = 10;
// A DXF linetype has at most 12 dash elements; longer lists of hostile files are cut.
inline constexpr std::size_t kMaxDashElements = 32;

// Case-insensitive keys for the name tables, looked up by string_view without allocating:
// every entity of every block reference asks for its layer, linetype and block.
inline char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
struct CiHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        std::size_t h = 1469598103934665603ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(ascii_fold(c))) * 1099511628211ull;
        return h;
    }
};
struct CiEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_fold(x) == ascii_fold(y); });
    }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, CiHash, CiEqual>;

// A linetype pattern at one scale, line width and line weight (dots are drawn by the wider).
struct DashKey {
    const Linetype* linetype;
    double scale, width, lineweight;
    bool operator==(const DashKey&) const = default;
};
struct DashKeyHash {
    std::size_t operator()(const DashKey& k) const {
        return std::hash<const void*>()(k.linetype) ^ (std::hash<double>()(k.scale) * 31) ^ (std::hash<double>()(k.width) * 131) ^
               (std::hash<double>()(k.lineweight) * 8191);
    }
};

class Renderer {
public:
    Renderer(const Document& doc, const RenderOptions& opt);
    std::string run(const Layout& layout);

private:
    // Property resolution (properties.cpp).
    const Layer* find_layer(std::string_view name) const;
    const TextStyle* find_text_style(std::string_view name) const;
    const DimStyle* find_dimstyle(std::string_view name) const;

    // The layer whose properties BYLAYER refers to: layer "0" inside a block means the layer of
    // the reference.
    const Layer* effective_layer(const Entity& e, const Context& ctx) const;
    bool visible(const Entity& e, const Context& ctx) const;
    int color_of(const Entity& e, const Context& ctx) const;
    int lineweight_of(const Entity& e, const Context& ctx) const;
    std::string_view linetype_of(const Entity& e, const Context& ctx) const;
    static bool iequals(std::string_view a, std::string_view b);
    double width_mm(int lw) const;
    Style stroke_style(const Entity& e, const Context& ctx, double extra_width = 0);
    Style fill_style(const Entity& e, const Context& ctx, bool text, bool evenodd = false) const;

    // Traversal and geometry (traversal.cpp).
    void draw_layout(const Layout& layout, const Context& ctx);
    Context child_context(const Entity& e, const Context& ctx, const Matrix& m) const;
    const Layout* find_block(std::string_view name) const;
    void draw(const Entity& e, const Insert& in, const Context& ctx);
    void draw(const Entity& e, const Dimension& d, const Context& ctx);
    void draw(const Entity& e, const Line& l, const Context& ctx);
    void draw(const Entity& e, const Point& p, const Context& ctx);

    // Circle arc in local coordinates, counter-clockwise from a0 over `sweep` degrees, appended
    // to the current path (starting with a move when `move` is set).
    void arc_path(P center, double r, double a0, double sweep, const Matrix& m, bool move);
    void draw(const Entity& e, const Circle& c, const Context& ctx);
    void draw(const Entity& e, const Arc& a, const Context& ctx);

    // One polyline edge from p to q with a bulge.
    void bulge_edge(P p, P q, double bulge, const Matrix& m);
    void vertices_path(const std::vector<PolyVertex>& v, bool closed, const Matrix& m);
    // A polyline with widths drawn filled (wide_polyline.cpp); false when it has none.
    bool wide_path(const Entity& e, const std::vector<PolyVertex>& v, bool closed, double const_width,
                   const Context& ctx);
    void draw(const Entity& e, const LwPolyline& pl, const Context& ctx);
    void draw(const Entity& e, const Polyline& pl, const Context& ctx);
    void draw(const Entity& e, const Solid& s, const Context& ctx);
    void draw(const Entity& e, const Ellipse& el, const Context& ctx);

    // NURBS evaluation by de Boor's algorithm.
    static P de_boor(int k, const std::vector<double>& knots, const std::vector<P>& ctrl,
                     const std::vector<double>& w, double t);
    // Spline evaluated to points in its own coordinates, once per entity.
    const std::vector<P>& spline_points(const Spline& s);
    void draw(const Entity& e, const Spline& s, const Context& ctx);
    // Hatches (hatch.cpp): the pattern's lines, from the file or known by name; false when
    // there is none to draw.
    std::vector<HatchPatternLine> pattern_of(const Hatch& h) const;
    bool draw_pattern(const Entity& e, const Hatch& h, const Context& ctx);
    void draw(const Entity& e, const Hatch& h, const Context& ctx);
    void draw(const Entity& e, const Leader& l, const Context& ctx);

    // Texts (texts.cpp).
    std::shared_ptr<const font::Font> font_for(std::string_view style_name);

    // Draws one line of text: em-unit glyphs through `m` (which maps em units, baseline origin
    // at the start of the line, to drawing units).
    void glyph_run(const font::Font& f, const std::u32string& line, const Matrix& m);
    void draw(const Entity& e, const Text& t, const Context& ctx);

    void draw(const Entity& e, const MText& t, const Context& ctx);

    // Output (output.cpp).

    std::string write();
    const Document& doc_;
    const RenderOptions& opt_;
    Canvas canvas_;
    NameMap<const Layer*> layers_;
    NameMap<const Layout*> blocks_;
    NameMap<const Linetype*> linetypes_;
    NameMap<std::shared_ptr<const font::Font>> fonts_;
    std::unordered_set<const Layout*> active_;  // blocks being drawn: a block inside itself is skipped
    NameMap<const TextStyle*> text_styles_;
    NameMap<const DimStyle*> dimstyles_;
    std::unordered_map<const Spline*, std::vector<P>> splines_;
    // stroke-dasharray per linetype and effective scale.
    std::unordered_map<DashKey, std::string, DashKeyHash> dashes_;
    double global_ltscale_ = 1.0;
    bool metric_ = true;  // $MEASUREMENT: named patterns in millimetres unless the file says inches
};

}  // namespace dxf::svg::detail
