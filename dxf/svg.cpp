/*
 * Turns a layout into one SVG string in two phases: a recursive walk records the drawing, then the
 * recording is serialised. Renderer resolves colour, lineweight and linetype through Context and
 * transforms geometry by the Matrix accumulated over nested block references. Canvas keeps the
 * result as operation letters beside a flat list of coordinates, tracking extents and charging
 * work against the limit as it goes. A style has to be selected with use() before anything is
 * drawn, because operations extend the last element. write() comes last, since page size, number
 * precision and the minimum stroke width depend on the final extents.
 */
#include "dxf/svg.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "dxf/font.hpp"
#include "dxf/svg_text.hpp"
#include "dxf/tags.hpp"

namespace dxf::svg {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct P {
    double x = 0, y = 0;
};
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(P a, double k) { return {a.x * k, a.y * k}; }
double len(P a) { return std::hypot(a.x, a.y); }
P pt(const Vec2& v) { return {v.x, v.y}; }

// x' = a x + c y + e, y' = b x + d y + f
struct Matrix {
    // The default is the identity. (a, b) is the image of the x unit vector and (c, d) that of the
    // y unit vector; apply_vec leaves out the translation, so it suits directions but not
    // positions.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    P apply(P p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    P apply_vec(P p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
    double det() const { return a * d - b * c; }
    // Uniform scale with rotation and possibly a mirror: circles stay circles.
    bool similarity() const {
        // The two columns must have equal length and be perpendicular, within a relative tolerance
        // that works at any magnitude. scale(2, 2) and the mirror scale(-1, 1) pass; scale(2, 1)
        // fails because it turns a circle into an ellipse.
        double l1 = std::hypot(a, b), l2 = std::hypot(c, d);
        if (l1 <= 0 || l2 <= 0) return false;
        return std::fabs(l1 - l2) <= 1e-9 * std::max(l1, l2) && std::fabs(a * c + b * d) <= 1e-9 * l1 * l2;
    }
    // Square root of the area factor, so it is exact for similarities and a geometric mean
    // otherwise: scale(2, 8) gives 4. A mirror does not make it negative.
    double scale() const { return std::sqrt(std::fabs(det())); }
};
// m * n applies n first and m second, so a chain of factors reads from the outermost transform on
// the left to the innermost on the right. Swapping operands changes the picture.
Matrix operator*(const Matrix& m, const Matrix& n) {
    return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b, m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}
Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
// Positive angles turn counter-clockwise with y pointing up: 90 degrees maps (1, 0) to (0, 1).
Matrix rotate_deg(double deg) {
    double r = deg * kDeg, cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}
Matrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

// Folds names to lower case for use as map keys, which makes lookups case-insensitive. Keys have
// to be folded both on insertion and on lookup. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// --- drawing styles and the element buffer -------------------------------------------------

enum class Category : std::uint8_t { Normal, DimText, DimGraphic };

// Everything that decides how a path is painted. For fills `width` and `dash` stay at their
// defaults, so fills of one colour, rule and category compare equal and can share an element.
struct Style {
    bool fill = false;
    bool evenodd = false;
    unsigned rgb = 0;
    double width = 0;  // stroke width in drawing units
    std::string dash;  // stroke-dasharray, empty = solid
    Category category = Category::Normal;
    bool operator==(const Style& o) const {
        return fill == o.fill && evenodd == o.evenodd && rgb == o.rgb && width == o.width && dash == o.dash &&
               category == o.category;
    }
};

// A run of operations painted in one style: ops [op_begin, op_end) with coordinates from
// coord_begin onwards. No coordinate end is stored, because each operation letter implies how many
// values it consumes.
struct Element {
    int style = 0;
    std::size_t op_begin = 0, op_end = 0, coord_begin = 0;
};

// Append-only recording in drawing units with y still pointing up; the flip to SVG orientation
// happens when it is written. M and L take 2 coordinates, Q takes 4, A takes 5 (radius, large
// flag, sense, end point) and Z none, and a reader of coords() has to step by exactly these
// amounts.
class Canvas {
public:
    explicit Canvas(std::size_t max_work) : max_work_(max_work) {}

    // Starts drawing in style s; consecutive drawing in one style shares one path element unless
    // `separate` (even-odd fills must not merge: overlapping hatches would cancel out).
    void use(const Style& s, bool separate = false) {
        // Finds or adds the style. The style used last is tried first, since neighbouring entities
        // often share one; otherwise a linear search keeps each distinct style stored once, so
        // that comparing ids is enough to compare styles.
        int id = -1;
        if (!styles_.empty() && styles_[last_style_] == s) {
            id = last_style_;
        } else {
            for (std::size_t i = 0; i < styles_.size(); ++i)
                if (styles_[i] == s) {
                    id = static_cast<int>(i);
                    break;
                }
            if (id < 0) {
                styles_.push_back(s);
                id = static_cast<int>(styles_.size() - 1);
            }
        }
        last_style_ = id;
        // A new element starts empty at the current ends of both lists. Only the last element can
        // grow, so returning to an earlier style opens another element instead of reordering the
        // drawing; later graphics stay on top of earlier ones.
        if (elements_.empty() || elements_.back().style != id || separate) {
            elements_.push_back({id, ops_.size(), ops_.size(), coords_.size()});
        }
    }

    void move_to(P p) { op('M', p); }
    void line_to(P p) { op('L', p); }
    // The control point also goes into the extents. A quadratic curve lies within the triangle of
    // its three points, so the box is certain to contain the curve, though it may be somewhat
    // larger than needed.
    void quad_to(P c, P p) {
        ops_.push_back('Q');
        push(c);
        push(p);
        end_op();
    }
    // Arc from the current point to p on a circle of radius r. `ccw` is the sense in drawing
    // coordinates; `sweep_deg` its included angle (positive) for the extents and the large flag.
    void arc_to(P center, double r, double start_deg, double sweep_deg, bool ccw, P p) {
        // The values are pushed in the order write() reads them: radius, large flag, sense, then
        // the end point. The centre and start angle are not stored; they serve only the extents
        // below.
        ops_.push_back('A');
        coords_.push_back(r);
        coords_.push_back(sweep_deg > 180.0 ? 1 : 0);
        coords_.push_back(ccw ? 1 : 0);
        push(p);
        // Extreme points of the circle that the arc passes.
        double a0 = ccw ? start_deg : start_deg - sweep_deg;
        // Starts at the first multiple of 90 degrees at or after the arc's lower angle. An arc
        // from 45 over 90 degrees counter-clockwise tests 90 only, adding the top of the circle,
        // which neither end point would have covered.
        double first = std::ceil(a0 / 90.0) * 90.0;
        for (double a = first; a <= a0 + sweep_deg + 1e-9; a += 90.0)
            extend({center.x + r * std::cos(a * kDeg), center.y + r * std::sin(a * kDeg)});
        end_op();
    }
    void close() {
        ops_.push_back('Z');
        end_op();
    }

    // Charges n units and throws once the total exceeds the limit; reaching it exactly still
    // passes. Recorded operations charge themselves through end_op(), so callers add charges only
    // for effort that may record nothing, such as visiting an entity or an empty block.
    void work(std::size_t n = 1) {
        work_ += n;
        if (work_ > max_work_)
            throw LimitError(fmt::format("The drawing expands to more than {} elements", max_work_));
    }

    // Written as a negated comparison so that the initial state, +infinity as minimum and
    // -infinity as maximum, counts as empty. The min and max getters are meaningful only when this
    // returns false.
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
    // Non-finite points are left out, since a single infinity would make the whole page infinite.
    // Their coordinates stay in the list and are dealt with when numbers are quantised.
    void extend(P p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        min_x_ = std::min(min_x_, p.x);
        max_x_ = std::max(max_x_, p.x);
        min_y_ = std::min(min_y_, p.y);
        max_y_ = std::max(max_y_, p.y);
    }
    // Has to follow each appended operation: it moves the end of the current element past it. It
    // reads elements_.back(), hence the precondition that use() has been called.
    void end_op() {
        elements_.back().op_end = ops_.size();
        work();
    }

    std::size_t max_work_;
    std::size_t work_ = 0;
    std::vector<Style> styles_;
    int last_style_ = 0;
    std::vector<Element> elements_;
    std::vector<char> ops_;
    std::vector<double> coords_;
    double min_x_ = std::numeric_limits<double>::infinity(), min_y_ = min_x_;
    double max_x_ = -std::numeric_limits<double>::infinity(), max_y_ = max_x_;
};

// --- resolution of entity properties --------------------------------------------------------

struct Context {
    // Maps the coordinates of the layout being walked to those of the outermost layout, with all
    // enclosing references already multiplied in.
    Matrix m;
    int depth = 0;
    Category category = Category::Normal;  // DimText/DimGraphic inside a DIMENSION's block
    bool in_dimension = false;
    // Properties that BYBLOCK and layer "0" entities take from the enclosing reference.
    const Layer* layer = nullptr;
    // These initial values are what a BYBLOCK entity receives when it sits directly in the
    // rendered layout, with no reference around it.
    int color = 7;
    int lineweight = kLineweightDefault;
    // A view, not a copy: it points into the document's strings or at a literal, so the document
    // must stay unchanged while contexts exist.
    std::string_view linetype = "Continuous";
    // Product of the linetype scales of the enclosing references; the entity's own scale and the
    // global one are multiplied in when a dash pattern is built.
    double ltscale = 1.0;
};

class Renderer {
public:
    Renderer(const Document& doc, const RenderOptions& opt) : doc_(doc), opt_(opt), canvas_(opt.max_work) {
        // The indexes hold pointers into the document under lower-case names. emplace keeps the
        // entry already present, so where two names differ only in case the first one wins.
        for (const auto& l : doc.layers) layers_.emplace(lower(l.name), &l);
        for (const auto* b : doc.blocks()) blocks_.emplace(lower(b->name()), b);
        for (const auto& lt : doc.linetypes) linetypes_.emplace(lower(lt.name), &lt);
        // $LTSCALE is taken only if it is stored as a double and is positive; otherwise the scale
        // of 1 remains, as zero or less would collapse the dash patterns.
        if (const auto* v = doc.header.find("$LTSCALE")) {
            if (auto* d = std::get_if<double>(&v->value); d && *d > 0) global_ltscale_ = *d;
        }
    }

    std::string run(const Layout& layout) {
        Context ctx;
        // Gives the outermost context a layer to start from; it may be null when the document has
        // no layer "0", which the property lookups allow for.
        ctx.layer = find_layer("0");
        draw_layout(layout, ctx);
        return write();
    }

private:
    const Layer* find_layer(std::string_view name) const {
        auto it = layers_.find(lower(name));
        return it == layers_.end() ? nullptr : it->second;
    }

    // The layer whose properties BYLAYER refers to: layer "0" inside a block means the layer of
    // the reference.
    const Layer* effective_layer(const Entity& e, const Context& ctx) const {
        // Applies only inside a block. At depth 0 an entity on layer "0" uses layer "0" itself.
        // The result may be null for an unknown layer name, so callers have to supply a fallback.
        if (ctx.depth > 0 && e.layer == "0") return ctx.layer;
        return find_layer(e.layer);
    }

    // A negative layer colour means that the layer is switched off. An entity on an unknown layer
    // is drawn. Since the test comes before dispatch, a hidden block reference hides its whole
    // content, whatever layers the entities inside are on.
    bool visible(const Entity& e, const Context& ctx) const {
        const Layer* l = effective_layer(e, ctx);
        return !l || (l->color >= 0 && !l->frozen);
    }

    // Resolves to an index from 1 to 255. BYLAYER takes the absolute layer colour, because the
    // sign only carries the on/off state; BYBLOCK takes the colour that was already resolved for
    // the enclosing reference, so no chain has to be followed here.
    int color_of(const Entity& e, const Context& ctx) const {
        int c = e.color;
        if (c == kColorByLayer) {
            const Layer* l = effective_layer(e, ctx);
            c = l ? std::abs(l->color) : 7;
        } else if (c == kColorByBlock) {
            c = ctx.color;
        }
        // Catches values that are still symbolic or out of range after one step of resolution,
        // such as a layer whose own colour is 0.
        if (c <= 0 || c > 255) c = 7;
        return c;
    }

    // Resolves like color_of(), but may return the "default" marker, which width_mm() later
    // replaces by the option. Keeping the marker lets nested contexts pass it on unchanged.
    int lineweight_of(const Entity& e, const Context& ctx) const {
        int lw = e.lineweight;
        if (lw == kLineweightByLayer) {
            const Layer* l = effective_layer(e, ctx);
            lw = l ? l->lineweight : kLineweightDefault;
        } else if (lw == kLineweightByBlock) {
            lw = ctx.lineweight;
        }
        // A layer can itself hold a symbolic value. It is turned into "default" here rather than
        // looked up again, so the result is never BYLAYER or BYBLOCK.
        if (lw == kLineweightByLayer || lw == kLineweightByBlock) lw = kLineweightDefault;
        return lw;
    }

    // An empty name counts as ByLayer. The returned view refers to the entity, the layer, the
    // context or a literal and is not a copy.
    std::string_view linetype_of(const Entity& e, const Context& ctx) const {
        std::string_view lt = e.linetype;
        if (iequals(lt, "ByLayer") || lt.empty()) {
            const Layer* l = effective_layer(e, ctx);
            lt = l ? std::string_view(l->linetype) : std::string_view("Continuous");
        } else if (iequals(lt, "ByBlock")) {
            lt = ctx.linetype;
        }
        return lt;
    }

    static bool iequals(std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }

    // Lineweights are hundredths of a millimetre: 25 gives 0.25. Negative values use the
    // configured default, and the zero test comes afterwards so that a default of 0 also ends up
    // as the hairline.
    double width_mm(int lw) const {
        if (lw == kLineweightDefault || lw < 0) lw = opt_.default_lineweight;
        if (lw == 0) return 0.05;  // "thinnest": a hairline that still shows
        return lw / 100.0;
    }

    // Builds the outline style. `extra_width` is a lower bound in final drawing units, so a caller
    // with a width in local units has to scale it first; the lineweight itself is not scaled by
    // the block transform.
    Style stroke_style(const Entity& e, const Context& ctx, double extra_width = 0) const {
        Style s;
        s.fill = false;
        s.rgb = aci_to_rgb(color_of(e, ctx));
        s.width = std::max(width_mm(lineweight_of(e, ctx)), extra_width);
        s.category = ctx.in_dimension ? Category::DimGraphic : Category::Normal;
        std::string_view ltname = linetype_of(e, ctx);
        if (!iequals(ltname, "Continuous") && !iequals(ltname, "ByLayer") && !iequals(ltname, "ByBlock")) {
            auto it = linetypes_.find(lower(ltname));
            if (it != linetypes_.end() && !it->second->elements.empty()) {
                // Dashes are lengths in the drawing, so they grow with the block's scale as well
                // as with the three linetype scales. A pattern of 12.7, -6.35 with k = 2 becomes
                // "25.4 12.7".
                double k = e.linetype_scale * ctx.ltscale * global_ltscale_ * ctx.m.scale();
                std::string dash;
                bool any_gap = false;
                for (double el : it->second->elements) {
                    double v = std::fabs(el) * k;
                    // A zero element is a dot. It gets a tiny length, a tenth of the stroke width
                    // but at least 0.001, and the round line caps written later make it appear as
                    // a dot: width 0.25 gives 0.025.
                    if (el == 0) v = std::max(s.width * 0.1, 1e-3);  // dots
                    if (el < 0) any_gap = true;
                    if (!dash.empty()) dash.push_back(' ');
                    dash += fmt::format("{:.3g}", v);
                }
                // In the linetype a negative element is a gap. A pattern without one would be
                // drawn unbroken, but SVG reads alternate numbers as gaps, so such a pattern has
                // to stay solid.
                if (any_gap && k > 0) s.dash = std::move(dash);
            }
        }
        return s;
    }

    Style fill_style(const Entity& e, const Context& ctx, bool text, bool evenodd = false) const {
        Style s;
        s.fill = true;
        s.evenodd = evenodd;
        s.rgb = aci_to_rgb(color_of(e, ctx));
        // The `text` flag matters only within a dimension, where texts and arrows need different
        // classes; elsewhere it has no effect on the style.
        s.category = !ctx.in_dimension ? Category::Normal : (text ? Category::DimText : Category::DimGraphic);
        return s;
    }

    // --- traversal ---------------------------------------------------------------------------

    void draw_layout(const Layout& layout, const Context& ctx) {
        // Entities are drawn in document order, which decides what covers what. The charge comes
        // before the visibility test, so hidden entities count towards the limit too.
        for (const Entity& e : layout) {
            canvas_.work();
            if (!visible(e, ctx)) continue;
            // Overload resolution picks the draw() for the type held in the variant, so a new
            // entity type in the model needs a matching overload here to compile.
            std::visit([&](const auto& d) { draw(e, d, ctx); }, e.data);
        }
    }

    // Resolves the reference's own properties in the parent context and stores the results.
    // Entities inside can then take BYBLOCK values directly, however deep the nesting.
    // `in_dimension` is inherited, so blocks inserted by a dimension's block, such as arrows, keep
    // the dimension classes.
    Context child_context(const Entity& e, const Context& ctx, const Matrix& m) const {
        Context c;
        c.m = m;
        c.depth = ctx.depth + 1;
        c.in_dimension = ctx.in_dimension;
        c.layer = effective_layer(e, ctx);
        c.color = color_of(e, ctx);
        c.lineweight = lineweight_of(e, ctx);
        c.linetype = linetype_of(e, ctx);
        c.ltscale = ctx.ltscale * e.linetype_scale;
        return c;
    }

    const Layout* find_block(std::string_view name) const {
        auto it = blocks_.find(lower(name));
        return it == blocks_.end() ? nullptr : it->second;
    }

    void draw(const Entity& e, const Insert& in, const Context& ctx) {
        const Layout* block = find_block(in.block);
        // The outermost layout has depth 0, so with max_block_depth = 1 its references are drawn
        // but the references inside those blocks are not. Unknown block names draw nothing.
        if (!block || ctx.depth >= opt_.max_block_depth) return;
        std::string key = lower(block->name());
        if (active_.count(key)) return;  // a block that contains itself is drawn once
        if (in.xscale == 0 || in.yscale == 0) return;
        // Holds the blocks currently being expanded, so that indirect cycles (A contains B
        // contains A) are stopped as well as direct ones. Erasing the key afterwards allows the
        // same block to be inserted again beside this one.
        active_.insert(key);
        // Counts of zero or less mean a single copy, not none.
        const int cols = std::max(1, in.column_count), rows = std::max(1, in.row_count);
        for (int r = 0; r < rows; ++r) {
            for (int cidx = 0; cidx < cols; ++cidx) {
                // Charged for each cell, so a huge grid of an empty block still runs into the
                // limit.
                canvas_.work();
                // Read from right to left: the base point goes to the origin, then scale, grid
                // offset, rotation and insertion follow. The offset lies outside the scale but
                // inside the rotation, so spacing is turned but not scaled: inserted at (10, 0)
                // with rotation 90 and column spacing 5, the second column lands at (10, 5).
                Matrix m = ctx.m * translate(in.insert.x, in.insert.y) * rotate_deg(in.rotation) *
                           translate(cidx * in.column_spacing, r * in.row_spacing) * scale(in.xscale, in.yscale) *
                           translate(-block->base_point.x, -block->base_point.y);
                Context c = child_context(e, ctx, m);
                draw_layout(*block, c);
            }
        }
        active_.erase(key);
    }

    // Draws the picture stored in the dimension's block; a dimension that names no block leaves no
    // trace. The guards against cycles and excessive depth are those of block references.
    void draw(const Entity& e, const Dimension& d, const Context& ctx) {
        if (d.block.empty()) return;
        const Layout* block = find_block(d.block);
        if (!block || ctx.depth >= opt_.max_block_depth) return;
        std::string key = lower(block->name());
        if (active_.count(key)) return;
        active_.insert(key);
        // The matrix is passed on unchanged because the block's graphics are already in the
        // coordinates of the layout that holds the dimension. The flag is set after the child
        // context is made, so only the content is classed as dimension graphics.
        Context c = child_context(e, ctx, ctx.m);
        c.in_dimension = true;
        draw_layout(*block, c);
        active_.erase(key);
    }

    void draw(const Entity& e, const Line& l, const Context& ctx) {
        canvas_.use(stroke_style(e, ctx));
        canvas_.move_to(ctx.m.apply(pt(l.start)));
        canvas_.line_to(ctx.m.apply(pt(l.end)));
    }

    void draw(const Entity& e, const Point& p, const Context& ctx) {
        canvas_.use(stroke_style(e, ctx));
        P q = ctx.m.apply(pt(p.location));
        // A line of zero length: with round caps it appears as a dot as wide as the stroke, and
        // write() takes care to keep it.
        canvas_.move_to(q);
        canvas_.line_to(q);
    }

    // Circle arc in local coordinates, counter-clockwise from a0 over `sweep` degrees, appended
    // to the current path (starting with a move when `move` is set).
    void arc_path(P center, double r, double a0, double sweep, const Matrix& m, bool move) {
        auto at = [&](double a) { return P{center.x + r * std::cos(a * kDeg), center.y + r * std::sin(a * kDeg)}; };
        if (m.similarity()) {
            // A mirror reverses the sense of rotation, so a counter-clockwise local arc becomes
            // clockwise in drawing coordinates.
            const bool mirrored = m.det() < 0;
            P wc = m.apply(center);
            double rr = r * m.scale();
            if (move) canvas_.move_to(m.apply(at(a0)));
            // SVG arcs cannot describe a full turn: split into pieces of at most 180 degrees.
            int pieces = sweep > 180.0 + 1e-9 ? 2 : 1;
            double step = sweep / pieces;
            for (int i = 0; i < pieces; ++i) {
                double s0 = a0 + step * i;
                P end = m.apply(at(s0 + step));
                // The start angle is measured again after the transform, relative to the
                // transformed centre, because rotation and mirroring change it. It is used only
                // for the extents; the path itself needs just the end point.
                P ws = m.apply(at(s0)) - wc;
                double wstart = std::atan2(ws.y, ws.x) / kDeg;
                canvas_.arc_to(wc, rr, wstart, step, !mirrored, end);
            }
        } else {
            // Under unequal scaling the arc is no longer circular, so it becomes chords of at most
            // 5 degrees, with at least 4 of them: 360 degrees gives 72 and 10 degrees gives 4.
            // Points are computed locally and then transformed.
            int n = std::max(4, static_cast<int>(std::ceil(sweep / 5.0)));
            if (move) canvas_.move_to(m.apply(at(a0)));
            for (int i = 1; i <= n; ++i) canvas_.line_to(m.apply(at(a0 + sweep * i / n)));
        }
    }

    void draw(const Entity& e, const Circle& c, const Context& ctx) {
        // The negated form also rejects NaN, which `radius <= 0` would let through.
        if (!(c.radius > 0)) return;
        canvas_.use(stroke_style(e, ctx));
        arc_path(pt(c.center), c.radius, 0, 360, ctx.m, true);
        canvas_.close();
    }

    void draw(const Entity& e, const Arc& a, const Context& ctx) {
        if (!(a.radius > 0)) return;
        // Brings the sweep into the range above 0 up to 360: from 350 to 10 gives -340, then 20.
        // Equal angles, or 0 to 360, reduce to 0 and are taken as a full circle.
        double sweep = std::fmod(a.end_angle - a.start_angle, 360.0);
        if (sweep < 0) sweep += 360.0;
        if (sweep < 1e-9) sweep = 360.0;
        canvas_.use(stroke_style(e, ctx));
        arc_path(pt(a.center), a.radius, a.start_angle, sweep, ctx.m, true);
    }

    // One polyline edge from p to q with a bulge.
    void bulge_edge(P p, P q, double bulge, const Matrix& m) {
        // A negligible bulge or chord becomes a straight line, which also avoids dividing by zero
        // below. The edge starts at the current point of the path, so p must already have been
        // drawn to.
        double chord = len(q - p);
        if (std::fabs(bulge) < 1e-10 || chord < 1e-12) {
            canvas_.line_to(m.apply(q));
            return;
        }
        // The bulge is the tangent of a quarter of the included angle, positive for
        // counter-clockwise. From (0, 0) to (10, 0) a bulge of 0.4142 gives 90 degrees, radius
        // 7.07 and centre (5, 5).
        double theta = 4.0 * std::atan(bulge);  // signed included angle
        double r = chord / (2.0 * std::fabs(std::sin(theta / 2)));
        P mid = (p + q) * 0.5;
        P nrm{-(q.y - p.y) / chord, (q.x - p.x) / chord};
        // Signed distance from the chord's midpoint to the centre along the left normal. The sign
        // of theta and the sign of its cosine together put the centre on the correct side, also
        // for arcs of more than half a circle: bulge 1 gives 0, with the centre on the chord.
        double dist = (chord / 2) * std::cos(theta / 2) / std::sin(theta / 2);
        P center = mid + nrm * dist;
        double a0 = std::atan2(p.y - center.y, p.x - center.x) / kDeg;
        double sweep = std::fabs(theta) / kDeg;
        if (bulge > 0) {
            arc_path(center, r, a0, sweep, m, false);
        } else {
            // Clockwise: draw the mirrored sense by walking from q back is not possible in a
            // path, so go counter-clockwise with negated orientation instead.
            if (m.similarity()) {
                bool mirrored = m.det() < 0;
                P wc = m.apply(center);
                int pieces = sweep > 180.0 + 1e-9 ? 2 : 1;
                double step = sweep / pieces;
                for (int i = 0; i < pieces; ++i) {
                    // Angles run downwards from the start, and the sense passed on is `mirrored`,
                    // the opposite of arc_path(), because only a mirror turns this clockwise arc
                    // counter-clockwise.
                    double s0 = a0 - step * i;
                    P start = m.apply(P{center.x + r * std::cos(s0 * kDeg), center.y + r * std::sin(s0 * kDeg)}) - wc;
                    P end = m.apply(P{center.x + r * std::cos((s0 - step) * kDeg), center.y + r * std::sin((s0 - step) * kDeg)});
                    double wstart = std::atan2(start.y, start.x) / kDeg;
                    canvas_.arc_to(wc, r * m.scale(), wstart, step, mirrored, end);
                }
            } else {
                int n = std::max(4, static_cast<int>(std::ceil(sweep / 5.0)));
                for (int i = 1; i <= n; ++i) {
                    double a = a0 - sweep * i / n;
                    canvas_.line_to(m.apply(P{center.x + r * std::cos(a * kDeg), center.y + r * std::sin(a * kDeg)}));
                }
            }
        }
    }

    // Each vertex's bulge shapes the edge that leaves it, so the last vertex's bulge is used only
    // for the closing edge. That edge is drawn explicitly before close(), since closing a path
    // alone can add only a straight line.
    void vertices_path(const std::vector<PolyVertex>& v, bool closed, const Matrix& m) {
        if (v.empty()) return;
        canvas_.move_to(m.apply(P{v[0].x, v[0].y}));
        for (std::size_t i = 0; i + 1 < v.size(); ++i) bulge_edge({v[i].x, v[i].y}, {v[i + 1].x, v[i + 1].y}, v[i].bulge, m);
        if (closed && v.size() > 1) {
            bulge_edge({v.back().x, v.back().y}, {v[0].x, v[0].y}, v.back().bulge, m);
            canvas_.close();
        }
    }

    void draw(const Entity& e, const LwPolyline& pl, const Context& ctx) {
        if (pl.points.empty()) return;
        // The constant width is given in local units and therefore scaled here; the larger of it
        // and the lineweight is used.
        canvas_.use(stroke_style(e, ctx, pl.const_width * ctx.m.scale()));
        vertices_path(pl.points, pl.closed, ctx.m);
        // A single vertex records only a move, which paints nothing, so a zero-length line is
        // added to make a dot.
        if (pl.points.size() == 1) canvas_.line_to(ctx.m.apply(P{pl.points[0].x, pl.points[0].y}));
    }

    void draw(const Entity& e, const Polyline& pl, const Context& ctx) {
        if (pl.vertices.empty()) return;
        canvas_.use(stroke_style(e, ctx));
        vertices_path(pl.vertices, pl.closed, ctx.m);
    }

    void draw(const Entity& e, const Solid& s, const Context& ctx) {
        canvas_.use(fill_style(e, ctx, false));
        // Corners are stored row by row, not around the outline, so the last two are swapped. For
        // (0,0), (1,0), (0,1), (1,1) this walk gives a square, whereas the stored order would give
        // a bow tie.
        const Vec2* c = s.corners;
        canvas_.move_to(ctx.m.apply(pt(c[0])));
        canvas_.line_to(ctx.m.apply(pt(c[1])));
        canvas_.line_to(ctx.m.apply(pt(c[3])));
        canvas_.line_to(ctx.m.apply(pt(c[2])));
        canvas_.close();
    }

    // Sampled as line segments in local coordinates and then transformed, so the same code serves
    // for any matrix.
    void draw(const Entity& e, const Ellipse& el, const Context& ctx) {
        P major = pt(el.major_axis);
        if (len(major) <= 0) return;
        P minor{-major.y * el.ratio, major.x * el.ratio};
        // Reduced first: a hostile parameter of 1e20 must not turn the loop below endless.
        double t0 = std::fmod(el.start_param, 2 * kPi), t1 = std::fmod(el.end_param, 2 * kPi);
        // An end at or before the start belongs to the next turn. A full ellipse from 0 to 2 pi
        // reduces to 0 and 0, and this makes it a complete turn again.
        if (t1 <= t0) t1 += 2 * kPi;
        // 72 segments for a full turn, proportionally fewer for a part, but at least 8.
        int n = std::max(8, static_cast<int>(std::ceil(72 * (t1 - t0) / (2 * kPi))));
        canvas_.use(stroke_style(e, ctx));
        P c = pt(el.center);
        for (int i = 0; i <= n; ++i) {
            double t = t0 + (t1 - t0) * i / n;
            P q = ctx.m.apply(c + major * std::cos(t) + minor * std::sin(t));
            if (i == 0) canvas_.move_to(q);
            else canvas_.line_to(q);
        }
    }

    // NURBS evaluation by de Boor's algorithm.
    static P de_boor(int k, const std::vector<double>& knots, const std::vector<P>& ctrl,
                     const std::vector<double>& w, double t) {
        const int n = static_cast<int>(ctrl.size());
        // Finds the knot interval containing t. The bound n - 1 keeps t equal to the last usable
        // knot inside the final interval; without it the search would run on into the trailing
        // knots and index past the control points.
        int span = k;
        while (span < n - 1 && t >= knots[span + 1]) ++span;
        std::vector<double> dx(k + 1), dy(k + 1), dw(k + 1);
        for (int j = 0; j <= k; ++j) {
            const int i = span - k + j;
            // Works on coordinates multiplied by their weights and divides at the end, so rational
            // and plain splines share one path; no weights means all are 1.
            double wi = w.empty() ? 1.0 : w[i];
            dx[j] = ctrl[i].x * wi;
            dy[j] = ctrl[i].y * wi;
            dw[j] = wi;
        }
        for (int r = 1; r <= k; ++r) {
            for (int j = k; j >= r; --j) {
                const int i = span - k + j;
                double den = knots[i + k - r + 1] - knots[i];
                // Repeated knots make the interval empty; the blend then takes the left value
                // instead of dividing by zero.
                double alpha = den == 0 ? 0 : (t - knots[i]) / den;
                dx[j] = (1 - alpha) * dx[j - 1] + alpha * dx[j];
                dy[j] = (1 - alpha) * dy[j - 1] + alpha * dy[j];
                dw[j] = (1 - alpha) * dw[j - 1] + alpha * dw[j];
            }
        }
        double ww = dw[k] == 0 ? 1 : dw[k];
        return {dx[k] / ww, dy[k] / ww};
    }

    // Prefers control points when there are enough for the degree, then fit points joined by
    // straight lines, then whatever control points exist, also joined by straight lines.
    void draw(const Entity& e, const Spline& s, const Context& ctx) {
        std::vector<P> pts;
        const int k = s.degree;
        std::vector<P> ctrl;
        for (const auto& c : s.control_points) ctrl.push_back(pt(c));
        const int n = static_cast<int>(ctrl.size());
        if (n >= k + 1) {
            std::vector<double> knots = s.knots;
            // A curve of degree k with n control points needs n + k + 1 knots; a list of another
            // length cannot be indexed by de_boor() and is replaced. For n = 5 and k = 3 the
            // replacement is 0 0 0 0 1 2 2 2 2, so the curve starts and ends at the outer control
            // points.
            if (static_cast<int>(knots.size()) != n + k + 1) {
                // Clamped uniform knots.
                knots.clear();
                for (int i = 0; i < n + k + 1; ++i)
                    knots.push_back(i <= k ? 0.0 : (i >= n ? double(n - k) : double(i - k)));
            }
            std::vector<double> w = s.weights;
            // A weight list of the wrong length is dropped as a whole, leaving a non-rational
            // curve.
            if (static_cast<int>(w.size()) != n) w.clear();
            double t0 = knots[k], t1 = knots[n];
            // Eight samples per control point, between 16 and 512: five points give 40. The
            // evaluation is charged before it starts, and recording the points is charged again.
            int samples = std::clamp(n * 8, 16, 512);
            canvas_.work(static_cast<std::size_t>(samples));
            for (int i = 0; i <= samples; ++i) pts.push_back(de_boor(k, knots, ctrl, w, t0 + (t1 - t0) * i / samples));
        } else if (s.fit_points.size() >= 2) {
            for (const auto& f : s.fit_points) pts.push_back(pt(f));
        } else {
            pts = ctrl;
        }
        if (pts.size() < 2) return;
        canvas_.use(stroke_style(e, ctx));
        canvas_.move_to(ctx.m.apply(pts[0]));
        for (std::size_t i = 1; i < pts.size(); ++i) canvas_.line_to(ctx.m.apply(pts[i]));
        if (s.closed) canvas_.close();
    }

    void draw(const Entity& e, const Hatch& h, const Context& ctx) {
        if (h.paths.empty()) return;
        // A solid hatch gets an element of its own, with its boundaries in one even-odd path, so
        // that inner boundaries cut holes. Other hatches show only their boundaries as outlines.
        if (h.solid_fill) canvas_.use(fill_style(e, ctx, false, true), true);
        else canvas_.use(stroke_style(e, ctx));
        for (const auto& p : h.paths) vertices_path(p.vertices, true, ctx.m);
    }

    void draw(const Entity& e, const Leader& l, const Context& ctx) {
        if (l.vertices.size() < 2) return;
        canvas_.use(stroke_style(e, ctx));
        canvas_.move_to(ctx.m.apply(pt(l.vertices[0])));
        for (std::size_t i = 1; i < l.vertices.size(); ++i) canvas_.line_to(ctx.m.apply(pt(l.vertices[i])));
        if (!l.has_arrowhead) return;
        // Arrow length used when the leader's dimension style is not found. With a style it is
        // DIMASZ times DIMSCALE, a scale that is not positive counting as 1.
        double asz = 2.5;
        if (const DimStyle* ds = doc_.find_dimstyle(l.dimstyle)) {
            double sc = ds->get("DIMSCALE");
            asz = ds->get("DIMASZ") * (sc > 0 ? sc : 1.0);
        }
        P tip = pt(l.vertices[0]), next = pt(l.vertices[1]);
        double d = len(next - tip);
        if (!(asz > 0) || d <= 0) return;
        P back = (next - tip) * (1.0 / d);
        P base = tip + back * asz;
        // Half the arrow's base is a sixth of its length: a size of 3 gives an arrow 3 long and 1
        // wide. The tip is on the first vertex and the body lies along the first segment.
        P side{-back.y * asz / 6, back.x * asz / 6};
        canvas_.use(fill_style(e, ctx, false));
        canvas_.move_to(ctx.m.apply(tip));
        canvas_.line_to(ctx.m.apply(base + side));
        canvas_.line_to(ctx.m.apply(base - side));
        canvas_.close();
    }

    // --- texts -------------------------------------------------------------------------------

    std::shared_ptr<const font::Font> font_for(std::string_view style_name) {
        // The manager's answer is cached per style name, a null result included, so a failed
        // lookup is not repeated for each text. Callers have to check for null.
        std::string key = lower(style_name);
        auto it = fonts_.find(key);
        if (it != fonts_.end()) return it->second;
        const TextStyle* st = doc_.find_text_style(style_name);
        auto f = font::FontManager::instance().find(st ? std::string_view(st->font) : std::string_view());
        fonts_.emplace(key, f);
        return f;
    }

    // Draws one line of text: em-unit glyphs through `m` (which maps em units, baseline origin
    // at the start of the line, to drawing units).
    void glyph_run(const font::Font& f, const std::u32string& line, const Matrix& m) {
        // Pen position in em units. Advancing before the transform lets scale, slant and rotation
        // act on the spacing as well as on the shapes.
        double pen = 0;
        for (char32_t ch : line) {
            const font::GlyphOutline& g = f.glyph(ch);
            // Charged per character, so that long runs of characters without an outline are
            // limited too.
            canvas_.work();
            std::size_t k = 0;
            // `k` walks through the glyph's points by the amount each operation uses: 2 values for
            // M and L, 4 for Q. The caller has to have selected the fill style.
            for (char op : g.ops) {
                switch (op) {
                    case 'M': canvas_.move_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]})); k += 2; break;
                    case 'L': canvas_.line_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]})); k += 2; break;
                    case 'Q':
                        canvas_.quad_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]}), m.apply(P{g.pts[k + 2] + pen, g.pts[k + 3]}));
                        k += 4;
                        break;
                    case 'Z': canvas_.close(); break;
                    default: break;
                }
            }
            pen += g.advance;
        }
    }

    void draw(const Entity& e, const Text& t, const Context& ctx) {
        std::string content = text::decode_special_codes(t.text);
        if (content.empty()) return;
        auto f = font_for(t.style);
        if (!f) return;
        double height = t.height;
        // A text without a positive height takes the fixed height of its style, or 1 if that is
        // missing as well.
        if (!(height > 0)) {
            const TextStyle* st = doc_.find_text_style(t.style);
            height = st && st->height > 0 ? st->height : 1.0;
        }
        std::u32string line = font::utf8_to_u32(content);
        double wf = t.width_factor > 0 ? t.width_factor : 1.0;
        // Heights are cap heights, so the em scale is the height divided by the font's cap height:
        // height 7.29 with a cap height of 0.729 gives 10 drawing units per em.
        double s = height / f->cap_height();          // em -> drawing units
        double natural = f->text_width(line) * s * wf;  // drawing units
        double rotation = t.rotation;
        P anchor = pt(t.insert);
        double dx = 0, dy = 0;
        const int ha = t.halign, va = t.valign;
        // Aligned and fit texts are stretched between two points, which also set the rotation.
        // With a natural width of 20 and points 30 apart, aligned multiplies the whole size by 1.5
        // and fit only the width. If the points coincide, the text keeps its own size and rotation
        // at the insertion point.
        if ((ha == 3 || ha == 5) && natural > 0) {
            P p1 = pt(t.insert), p2 = pt(t.align_point);
            double L = len(p2 - p1);
            if (L > 1e-12) {
                rotation = std::atan2(p2.y - p1.y, p2.x - p1.x) / kDeg;
                if (ha == 3) s *= L / natural;  // aligned: height follows the width
                else wf *= L / natural;         // fit: only the width is stretched
            }
        } else if (ha == 4) {
            anchor = pt(t.align_point);
            dx = -natural / 2;
            dy = -height / 2;
        } else if (ha != 0 || va != 0) {
            // Any other justification is measured from the alignment point, not the insertion
            // point. dx and dy then shift the text in its own unrotated frame, which is why they
            // are applied inside the rotation.
            anchor = pt(t.align_point);
            if (ha == 1) dx = -natural / 2;
            else if (ha == 2) dx = -natural;
            if (va == 1) dy = -f->descender() * s;
            else if (va == 2) dy = -height / 2;
            else if (va == 3) dy = -height;
        }
        double shear = std::tan(t.oblique * kDeg);
        // The rightmost factor scales em units and slants them: x moves by the tangent of the
        // oblique angle for each unit of height. The shift by (dx, dy) comes after it, as those
        // values are in drawing units already.
        Matrix m = ctx.m * translate(anchor.x, anchor.y) * rotate_deg(rotation) * translate(dx, dy) *
                   Matrix{s * wf, 0, s * shear, s, 0, 0};
        canvas_.use(fill_style(e, ctx, true));
        glyph_run(*f, line, m);
    }

    // Greedy word wrap at the reference column width.
    std::vector<std::u32string> wrap(const font::Font& f, const std::u32string& line, double width_em) {
        std::vector<std::u32string> out;
        // A width of zero or less means no wrapping. Otherwise words are joined as long as they
        // fit; a single word wider than the column stays whole on its own line.
        if (width_em <= 0) {
            out.push_back(line);
            return out;
        }
        std::u32string current;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t j = line.find(U' ', i);
            if (j == std::u32string::npos) j = line.size();
            std::u32string word = line.substr(i, j - i);
            std::u32string candidate = current.empty() ? word : current + U' ' + word;
            // The width test needs a non-empty line, or an overlong first word would push out an
            // empty line before it.
            if (!current.empty() && f.text_width(candidate) > width_em) {
                out.push_back(current);
                current = word;
            } else {
                current = candidate;
            }
            i = j + 1;
        }
        // Adds the rest, which may be empty: an empty input line still yields one empty line and
        // so keeps its vertical space.
        out.push_back(current);
        return out;
    }

    void draw(const Entity& e, const MText& t, const Context& ctx) {
        auto f = font_for(t.style);
        if (!f || !(t.char_height > 0)) return;
        // The column width is converted to em units by dividing by the scale. The factor 1.0001
        // below is slack for rounding, so that text exactly as wide as its column is not broken.
        const double h = t.char_height;
        const double s = h / f->cap_height();
        std::vector<std::u32string> lines;
        for (const auto& l : text::mtext_plain_lines(t.text))
            for (auto& w : wrap(*f, font::utf8_to_u32(l), t.width > 0 ? t.width / s * 1.0001 : 0)) lines.push_back(std::move(w));
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        // Trailing blank lines have been removed by now, since they would shift texts attached at
        // the middle or bottom; blank lines at the start or between others stay.
        if (lines.empty()) return;
        // Distance between baselines: a height of 3 gives 5. The block's height is one text height
        // plus the spacing of the remaining lines, so three such lines take 13.
        const double spacing = h * 5.0 / 3.0;
        const double total = h + spacing * static_cast<double>(lines.size() - 1);
        // Attachments 1 to 9 run row by row from top left to bottom right: 5 gives row 1, column
        // 1, the centre; 8 gives row 2, column 1, the bottom centre.
        const int a = static_cast<int>(t.attachment);
        const int row = (a - 1) / 3, col = (a - 1) % 3;
        double top = row == 0 ? 0 : (row == 1 ? total / 2 : total);  // block top above insert
        canvas_.use(fill_style(e, ctx, true));
        Matrix base = ctx.m * translate(t.insert.x, t.insert.y) * rotate_deg(t.rotation);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            double w = f->text_width(lines[i]) * s;
            double dx = col == 0 ? 0 : (col == 1 ? -w / 2 : -w);
            // The first baseline is one text height below the top. Three lines of height 3
            // attached at the middle have their top at 6.5 and baselines at 3.5, -1.5 and -6.5,
            // which centres the block on the insertion point.
            double baseline = top - h - spacing * static_cast<double>(i);
            glyph_run(*f, lines[i], base * translate(dx, baseline) * Matrix{s, 0, 0, s, 0, 0});
        }
    }

    // --- output ------------------------------------------------------------------------------

    std::string write();

    // References, not copies: both the document and the options have to outlive the renderer, and
    // the maps below point into the document.
    const Document& doc_;
    const RenderOptions& opt_;
    Canvas canvas_;
    std::unordered_map<std::string, const Layer*> layers_;
    std::unordered_map<std::string, const Layout*> blocks_;
    std::unordered_map<std::string, const Linetype*> linetypes_;
    std::unordered_map<std::string, std::shared_ptr<const font::Font>> fonts_;
    // Lower-case names of the blocks on the current path of expansion, not of all blocks seen so
    // far.
    std::unordered_set<std::string> active_;
    double global_ltscale_ = 1.0;
};

// Rounds to an integer; absurd coordinates of hostile drawings are clamped instead of
// overflowing.
std::int64_t quantise(double v) {
    // NaN and infinities become 0, as they have no integer value. The clamp also leaves room for
    // the difference of two results to fit into 64 bits.
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.0e15, 9.0e15)));
}

// Numbers are written from integers in units of 10^-decimals: short, exact and without
// accumulating rounding in relative path commands.
class NumberWriter {
public:
    NumberWriter(std::string& out, int decimals) : out_(out), decimals_(decimals) {
        pow_ = 1;
        for (int i = 0; i < decimals; ++i) pow_ *= 10;
    }
    std::int64_t q(double v) const { return quantise(v * static_cast<double>(pow_)); }
    double scale() const { return static_cast<double>(pow_); }

    // Appends a quantised number; `sep` inserts the separator a preceding number needs.
    void num(std::int64_t v, bool sep) {
        // A minus sign already separates two numbers in path data, so the space is needed only
        // before non-negative values.
        if (sep && v >= 0) out_.push_back(' ');
        if (v < 0) {
            out_.push_back('-');
            v = -v;
        }
        std::int64_t ip = v / pow_, fp = v % pow_;
        // The zero before the point is dropped, and trailing zeros are removed below: with two
        // decimals 1250 is written as 12.5, 50 as .5, -5 as -.05 and 0 as 0.
        if (ip != 0 || fp == 0) append_int(ip);
        if (fp != 0) {
            char buf[24];
            int n = decimals_;
            while (fp % 10 == 0) {
                fp /= 10;
                --n;
            }
            // Fills the digits from the right so that zeros directly after the point survive: the
            // 5 in .05 has to keep its leading 0.
            for (int i = n - 1; i >= 0; --i) {
                buf[i] = static_cast<char>('0' + fp % 10);
                fp /= 10;
            }
            out_.push_back('.');
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void value(double v, bool sep) { num(q(v), sep); }

private:
    void append_int(std::int64_t v) {
        char buf[24];
        int n = 0;
        do {
            buf[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) out_.push_back(buf[--n]);
    }

    std::string& out_;
    int decimals_;
    std::int64_t pow_;
};

std::string colour_text(unsigned rgb) {
    unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // A byte divisible by 17 has two equal hex digits. If all three are, the short form is exact:
    // FF0000 becomes #F00, while 808080 keeps six digits.
    if (r % 17 == 0 && g % 17 == 0 && b % 17 == 0) return fmt::format("#{:X}{:X}{:X}", r / 17, g / 17, b / 17);
    return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
}

std::string Renderer::write() {
    // An empty drawing keeps this unit box. Otherwise the top edge is -max_y, since the flip turns
    // the highest y into the smallest.
    double x0 = 0, y0 = 0, w = 1, h = 1;  // drawing extents, SVG orientation
    if (!canvas_.empty_extents()) {
        x0 = canvas_.min_x();
        y0 = -canvas_.max_y();
        w = canvas_.max_x() - canvas_.min_x();
        h = canvas_.max_y() - canvas_.min_y();
    }
    double size = std::max(w, h);
    // A drawing that is a single point has no size; 1 keeps the logarithm and the divisions below
    // defined.
    if (!(size > 0)) size = 1;
    // A degenerate extent (one straight line) still gets a visible box.
    if (w <= 0) {
        x0 -= size * 0.005;
        w = size * 0.01;
    }
    if (h <= 0) {
        y0 -= size * 0.005;
        h = size * 0.01;
    }
    double page_w = w, page_h = h;
    if (opt_.page_width > 0 && opt_.page_height > 0) {
        // The box only ever grows to match the page. A drawing of 100 x 50 on a square page gets a
        // height of 100, with y0 moved up by 25, so it stays centred and uncropped.
        page_w = opt_.page_width;
        page_h = opt_.page_height;
        // Keep the aspect ratio of the page: widen the box around the drawing's centre.
        double aspect = page_w / page_h;
        if (w / h < aspect) {
            double nw = h * aspect;
            x0 -= (nw - w) / 2;
            w = nw;
        } else {
            double nh = w / aspect;
            y0 -= (nh - h) / 2;
            h = nh;
        }
    }
    // Precision follows the drawing's size, between 0 and 6 decimals: size 100 gives 2 and size
    // 420 gives 1.
    int decimals = std::clamp(4 - static_cast<int>(std::ceil(std::log10(size))), 0, 6);
    // Lines must stay visible however large the drawing is.
    const double min_width = size / 1500.0;

    std::string out;
    out.reserve(256 + canvas_.ops().size() * 10);
    NumberWriter nw(out, decimals);
    // Page sizes get at least three decimals even where coordinates need fewer; stroke widths
    // below do the same, because 0.25 would become 0.3 with one decimal.
    NumberWriter attr(out, std::max(decimals, 3));
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    attr.value(page_w, false);
    out += "mm\" height=\"";
    attr.value(page_h, false);
    out += "mm\" viewBox=\"";
    nw.value(x0, false);
    out.push_back(' ');
    nw.value(y0, false);
    out.push_back(' ');
    nw.value(w, false);
    out.push_back(' ');
    nw.value(h, false);
    out += "\">";
    if (!opt_.background.empty()) {
        out += "<rect class=\"C1\" x=\"";
        nw.value(x0, false);
        out += "\" y=\"";
        nw.value(y0, false);
        out += "\" width=\"";
        nw.value(w, false);
        out += "\" height=\"";
        nw.value(h, false);
        out += "\" fill=\"";
        out += opt_.background;
        out += "\"/>";
    }

    // Class numbers: C2/C3 for dimensions, C4.. per remaining style in order of appearance.
    const auto& styles = canvas_.styles();
    // 0 marks a style without a class yet. Numbers are given on a style's first appearance, so
    // they depend on the order of drawing.
    std::vector<int> cls(styles.size(), 0);
    std::vector<std::string> attrs(styles.size());
    int next_class = 4;
    for (const auto& el : canvas_.elements()) {
        int id = el.style;
        if (cls[id]) continue;
        const Style& s = styles[id];
        if (s.category == Category::DimText) cls[id] = 2;
        else if (s.category == Category::DimGraphic) cls[id] = 3;
        else {
            // Same presentation, same class.
            for (std::size_t j = 0; j < styles.size(); ++j)
                if (cls[j] >= 4 && styles[j].fill == s.fill && styles[j].rgb == s.rgb && styles[j].width == s.width &&
                    styles[j].dash == s.dash && styles[j].evenodd == s.evenodd) {
                    cls[id] = cls[j];
                    break;
                }
            if (!cls[id]) cls[id] = next_class++;
        }
        std::string a;
        if (s.fill) {
            a = " fill=\"" + colour_text(s.rgb) + "\"";
            if (s.evenodd) a += " fill-rule=\"evenodd\"";
        } else {
            std::string wtxt;
            NumberWriter ww(wtxt, std::max(decimals, 3));
            // Thin strokes are raised to 1/1500 of the larger side: in a drawing 3000 units wide,
            // 0.25 becomes 2.
            ww.value(std::max(s.width, min_width), false);
            a = " fill=\"none\" stroke=\"" + colour_text(s.rgb) + "\" stroke-width=\"" + wtxt +
                "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
            if (!s.dash.empty()) a += " stroke-dasharray=\"" + s.dash + "\"";
        }
        attrs[id] = std::move(a);
    }

    const auto& ops = canvas_.ops();
    const auto& coords = canvas_.coords();
    const double k = nw.scale();
    for (const auto& el : canvas_.elements()) {
        // An element stays empty when a style was chosen but nothing was drawn in it; an empty
        // path is not written.
        if (el.op_begin == el.op_end) continue;
        out += "<path class=\"C";
        out += std::to_string(cls[el.style]);
        out += "\" d=\"";
        std::size_t ci = el.coord_begin;
        // The current point and the start of the current subpath, both as quantised integers.
        // Offsets are differences of rounded absolute positions, so the reader of the path arrives
        // at the same integers and errors do not add up.
        std::int64_t cx = 0, cy = 0, sx = 0, sy = 0;
        bool first = true;
        // True until something is drawn after a move; it tells a lone dot from a repeated point
        // further along a line.
        bool after_move = false;
        // The command letter in effect. SVG lets a repeated command omit its letter, and `same`
        // below makes use of that; the first number then needs a separator.
        char last = 0;
        auto qx = [&](double v) { return quantise(v * k); };
        auto qy = [&](double v) { return quantise(-v * k); };
        for (std::size_t i = el.op_begin; i < el.op_end; ++i) {
            const char op = ops[i];
            switch (op) {
                case 'M': {
                    std::int64_t x = qx(coords[ci]), y = qy(coords[ci + 1]);
                    ci += 2;
                    if (first) {
                        out.push_back('M');
                        nw.num(x, false);
                        nw.num(y, true);
                        first = false;
                        last = 0;  // pairs after an absolute move would be absolute lines
                    } else {
                        out.push_back('m');
                        nw.num(x - cx, false);
                        nw.num(y - cy, true);
                        last = 'l';  // pairs after a relative move continue as relative lines
                    }
                    cx = sx = x;
                    cy = sy = y;
                    after_move = true;
                    break;
                }
                case 'L': {
                    std::int64_t x = qx(coords[ci]), y = qy(coords[ci + 1]);
                    ci += 2;
                    std::int64_t dx = x - cx, dy = y - cy;
                    // Zero-length pieces vanish at this precision; only a lone dot keeps one.
                    if (dx == 0 && dy == 0 && !after_move) break;
                    after_move = false;
                    // Horizontal and vertical lines have one-number commands. A dot fails both
                    // tests and is written as a full "l0 0".
                    if (dy == 0 && dx != 0) {
                        bool same = last == 'h';
                        if (!same) out.push_back('h');
                        last = 'h';
                        nw.num(dx, same);
                    } else if (dx == 0 && dy != 0) {
                        bool same = last == 'v';
                        if (!same) out.push_back('v');
                        last = 'v';
                        nw.num(dy, same);
                    } else {
                        bool same = last == 'l';
                        if (!same) out.push_back('l');
                        last = 'l';
                        nw.num(dx, same);
                        nw.num(dy, true);
                    }
                    cx = x;
                    cy = y;
                    break;
                }
                case 'Q': {
                    // Both points of a relative curve are measured from its start, so the current
                    // point may be updated only after all four numbers are out.
                    std::int64_t x1 = qx(coords[ci]), y1 = qy(coords[ci + 1]);
                    std::int64_t x = qx(coords[ci + 2]), y = qy(coords[ci + 3]);
                    ci += 4;
                    after_move = false;
                    bool same = last == 'q';
                    if (!same) out.push_back('q');
                    last = 'q';
                    nw.num(x1 - cx, same);
                    nw.num(y1 - cy, true);
                    nw.num(x - cx, true);
                    nw.num(y - cy, true);
                    cx = x;
                    cy = y;
                    break;
                }
                case 'A': {
                    double r = coords[ci];
                    int large = coords[ci + 1] != 0 ? 1 : 0;
                    bool ccw = coords[ci + 2] != 0;
                    std::int64_t x = qx(coords[ci + 3]), y = qy(coords[ci + 4]);
                    ci += 5;
                    // At least one unit, because SVG draws an arc of radius zero as a straight
                    // line.
                    std::int64_t rq = std::max<std::int64_t>(1, nw.q(r));
                    after_move = false;
                    bool same = last == 'a';
                    if (!same) out.push_back('a');
                    last = 'a';
                    nw.num(rq, same);
                    nw.num(rq, true);
                    // The y flip turns counter-clockwise into SVG's negative sweep.
                    out += large ? " 0 1 " : " 0 0 ";
                    out.push_back(ccw ? '0' : '1');
                    out.push_back(' ');
                    nw.num(x - cx, false);
                    nw.num(y - cy, true);
                    cx = x;
                    cy = y;
                    break;
                }
                // Closing returns the current point to the start of the subpath. The next relative
                // move is counted from there, so without this reset the following glyphs or
                // outlines would be displaced.
                case 'Z':
                    out.push_back('z');
                    last = 'z';
                    cx = sx;
                    cy = sy;
                    break;
                default: break;
            }
        }
        out += "\"";
        out += attrs[el.style];
        out += "/>";
    }
    out += "</svg>";
    return out;
}

}  // namespace

unsigned aci_to_rgb(int aci) {
    static const unsigned kBase[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                       0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
    // Values outside 1 to 255 come out as black.
    if (aci < 1 || aci > 255) return 0x000000;
    if (aci < 10) return kBase[aci];
    if (aci >= 250) {
        static const unsigned kGrey[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
        return kGrey[aci - 250];
    }
    // 10..249: 24 hues of 15 degrees, each in five shades, full and half saturation.
    int hue_index = aci / 10 - 1;
    // The last digit encodes the shade: its half selects the brightness and an odd value the
    // half-saturated variant.
    int shade = aci % 10;
    static const double kValue[5] = {1.0, 0.8, 0.6, 0.5, 0.3};
    double v = kValue[shade / 2];
    bool half = shade % 2 == 1;
    double hue = hue_index * 15.0;
    // HSV to RGB with saturation 1 (or 0.5 for the pale shades).
    double s = half ? 0.5 : 1.0;
    double c = v * s;
    double hp = hue / 60.0;
    // Strength of the second strongest component within the 60 degree sector. Index 30 has hue 30,
    // so c = 1 and x = 0.5, which gives FF8000.
    double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) { r = c; g = x; }
    else if (hp < 2) { r = x; g = c; }
    else if (hp < 3) { g = c; b = x; }
    else if (hp < 4) { g = x; b = c; }
    else if (hp < 5) { r = x; b = c; }
    else { r = c; b = x; }
    // Added to all three components to raise them to the wanted brightness. For index 31, c = 0.5,
    // x = 0.25 and m = 0.5, giving FFBF80.
    double m = v - c;
    auto to8 = [](double t) { return static_cast<unsigned>(std::lround(std::clamp(t, 0.0, 1.0) * 255)); };
    return (to8(r + m) << 16) | (to8(g + m) << 8) | to8(b + m);
}

std::string render_layout(const Document& doc, const Layout& layout, const RenderOptions& options) {
    // A new renderer for each call, so extents, styles and the work count start afresh and nothing
    // carries over, even after LimitError.
    Renderer r(doc, options);
    return r.run(layout);
}

std::string render_modelspace(const Document& doc, const RenderOptions& options) {
    return render_layout(doc, doc.modelspace(), options);
}

}  // namespace dxf::svg
