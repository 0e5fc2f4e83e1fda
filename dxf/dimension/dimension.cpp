// Dimension rendering: the lines, arrowheads and text of a DIMENSION entity, drawn into its
// anonymous "*D<n>" block the way CAD programs do.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "dxf/dimension/dimension_detail.hpp"
#include "dxf/model/document.hpp"
#include "dxf/render/text_metrics.hpp"

namespace dxf {

namespace detail {

// Works in a fixed order: round to the grid, print, strip zeros, swap the separator. With round_to
// 0.25 and 2 decimals, 12.3456 becomes 49 steps, so "12.25". Infinite and NaN values throw before
// any text is made.
std::string format_measurement(double value, double round_to, int decimals, bool strip_zeros,
                               char sep) {
    if (!std::isfinite(value)) throw DivisionByZero("dimension value is not finite");
    if (round_to > 0.0) value = std::round(value / round_to) * round_to;
    // A negative precision would make fmt throw, so counts from a style are forced into 0 to 8
    // first.
    decimals = std::clamp(decimals, 0, 8);
    std::string s = fmt::format("{:.{}f}", value, decimals);
    // Without the test for a point, a value printed with no decimals would lose real digits: "100"
    // would become "1".
    if (strip_zeros && s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A small negative value such as -0.00001 prints as "-0.0000" and is stripped to "-0"; the
    // sign is dropped here.
    if (s == "-0") s = "0";
    // The separator is swapped last because the steps above look for '.'.
    if (sep != '.')
        for (auto& c : s)
            if (c == '.') c = sep;
    return s;
}

// Runs once from left to right and copies the stretches between placeholders. "2x <> mm" with
// "12.5" gives "2x 12.5 mm"; a text without a placeholder comes back unchanged.
std::string dimension_text(const std::string& text, const std::string& measured) {
    if (text.empty() || text == "<>") return measured;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find("<>", pos);
        if (at == std::string::npos) break;
        out.append(text, pos, at - pos);
        out += measured;
        // The search goes on behind the placeholder in `text`, not in `out`, so a "<>" inside
        // `measured` is not expanded again.
        pos = at + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace detail

namespace {

constexpr double kPi = 3.14159265358979323846;
// Lengths in drawing units and angles in radians at or below this count as zero.
constexpr double kTiny = 1e-12;

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double length(Vec2 a) { return std::hypot(a.x, a.y); }
// Quarter turn counterclockwise, (1,0) to (0,1): the result points to the left of `a`. The sign of
// the offset in aligned() depends on this.
Vec2 perp(Vec2 a) { return {-a.y, a.x}; }
Vec2 dir(double rad) { return {std::cos(rad), std::sin(rad)}; }

// The negated comparison also catches NaN, which `len <= kTiny` would let through. `what` names
// the failing part in the message.
Vec2 unit(Vec2 a, const char* what) {
    const double len = length(a);
    if (!(len > kTiny)) throw DivisionByZero(fmt::format("{}: zero length", what));
    return a * (1.0 / len);
}

double deg(double rad) { return rad * 180.0 / kPi; }

// Angle (degrees) a text along direction `a` gets so that it reads left to right.
double readable_deg(double a) {
    // fmod keeps the sign of its input, so negative angles are moved up into 0 to 360 before the
    // tests below.
    double d = std::fmod(deg(a), 360.0);
    if (d < 0) d += 360.0;
    // Directions past 90 up to 270 are turned by half a circle: 200 becomes 20 and 270 becomes 90.
    // The small tolerance keeps a vertical direction at 90 despite rounding errors. What is left
    // above 270 turns negative, 300 to -60.
    if (d > 90.0 + 1e-9 && d <= 270.0 + 1e-9) d -= 180.0;
    if (d > 270.0) d -= 360.0;
    return d;
}

// Style values of one dimension: its overrides over its dimension style.
class Style {
public:
    // Keeps references only, so the style and the override list must outlive this object.
    Style(const DimStyle& style, const std::vector<DimOverride>& overrides)
        : style_(style), overrides_(overrides) {}
    double get(std::string_view var) const {
        // Searched from the back, so the last override wins when a variable is listed twice.
        // Overrides with unknown names are skipped; asking for an unknown variable ends in
        // DimStyle::get, which throws std::invalid_argument.
        for (auto it = overrides_.rbegin(); it != overrides_.rend(); ++it)
            if (DimStyle::is_known(it->first) && iequal(it->first, var)) return it->second;
        return style_.get(var);
    }
    // Values are stored as doubles; rounding rather than truncating keeps 0.9999 from turning into
    // 0.
    int flag(std::string_view var) const { return static_cast<int>(std::lround(get(var))); }
    // Sizes scale with DIMSCALE (0 counts as 1).
    double size(std::string_view var) const {
        // With DIMSCALE 2 an arrow size of 2.5 becomes 5. A negative scale also counts as 1.
        const double s = get("DIMSCALE");
        return get(var) * (s > 0.0 ? s : 1.0);
    }
    const DimStyle& base() const { return style_; }

private:
    static bool iequal(std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) ==
                          std::toupper(static_cast<unsigned char>(y));
               });
    }
    const DimStyle& style_;
    const std::vector<DimOverride>& overrides_;
};

// The graphics collected before anything is added to the document, so that a failure leaves
// no half-filled block behind.
struct Drawing {
    std::vector<Entity> entities;
    // Centre of the text as finally placed; render_dimension writes it back to the dimension.
    Vec2 text_mid;
    // The raw result before DIMLFAC and rounding: a length in drawing units, or radians for an
    // angle.
    double measurement = 0.0;
};

// Draws one dimension. The constructor reads the scaled sizes, run() picks the method for the
// kind, and that method sends its graphics through add() into out_. Use an object for a single
// run, since run() moves out_ away.
class Renderer {
public:
    Renderer(const Document& doc, const Dimension& d)
        : d_(d), st_(doc.dimstyle(d.dimstyle), d.overrides) {
        asz_ = st_.size("DIMASZ");
        txt_ = st_.size("DIMTXT");
        exo_ = st_.size("DIMEXO");
        exe_ = st_.size("DIMEXE");
        // A negative DIMGAP still keeps the text clear of the line by its magnitude.
        gap_ = std::abs(st_.size("DIMGAP"));
        // Zero, negative and NaN heights all stop here, before anything is drawn.
        if (!(txt_ > 0.0)) throw DivisionByZero("dimension text height is zero");
    }

    Drawing run() {
        switch (d_.kind) {
            case DimensionKind::Aligned: aligned(); break;
            case DimensionKind::Angular3P: angular(); break;
            case DimensionKind::Radius: radius(); break;
            default:
                throw DxfError(fmt::format("rendering of dimension type {} is not supported",
                                           static_cast<int>(d_.kind)));
        }
        return std::move(out_);
    }

private:
    // --- primitives ---
    // Block contents stay on layer "0" (the default) so that they follow the DIMENSION's layer.
    Entity& add(EntityData data, int color, int lineweight) {
        // The returned reference points into the vector, so a later add() can invalidate it.
        Entity e;
        e.data = std::move(data);
        e.color = color;
        e.lineweight = lineweight;
        return out_.entities.emplace_back(std::move(e));
    }
    int dim_color() const { return st_.flag("DIMCLRD"); }
    int ext_color() const { return st_.flag("DIMCLRE"); }
    int dim_lw() const { return st_.flag("DIMLWD"); }
    int ext_lw() const { return st_.flag("DIMLWE"); }

    void dim_line(Vec2 a, Vec2 b) { add(Line{a, b}, dim_color(), dim_lw()); }
    void ext_line(Vec2 a, Vec2 b) { add(Line{a, b}, ext_color(), ext_lw()); }

    // Filled closed arrowhead: tip at `tip`, body along the unit vector `back`.
    void arrow(Vec2 tip, Vec2 back) {
        // An arrow size of zero or less draws no arrowhead.
        if (!(asz_ > 0.0)) return;
        const Vec2 base = tip + back * asz_;
        // Half the base width is a sixth of the length, so the head is a third as wide as it is
        // long: size 2.5 gives about 0.417 to each side.
        const Vec2 side = perp(back) * (asz_ / 6.0);
        // The solid takes four corners; repeating the third makes it a triangle.
        add(Solid{{tip, base + side, base - side, base - side}}, dim_color(), dim_lw());
    }

    double text_width(const std::string& t) const {
        return metrics::text_width(t, txt_);
    }

    // `mid` is the centre of the text because of the MiddleCenter attachment; the placement code
    // relies on that. It is also recorded in out_ for the caller.
    void text(const std::string& t, Vec2 mid, double rotation_deg) {
        MText m;
        m.text = t;
        m.insert = mid;
        m.char_height = txt_;
        m.attachment = MTextAttach::MiddleCenter;
        m.rotation = rotation_deg;
        m.style = st_.base().text_style;
        add(std::move(m), st_.flag("DIMCLRT"), kLineweightByBlock);
        out_.text_mid = mid;
    }

    // A pattern with "<>" wraps the value, any other one is appended: both "<> mm" and " mm" turn
    // "12.5" into "12.5 mm".
    std::string post(std::string value) const {
        const std::string& p = st_.base().post;
        if (p.empty()) return value;
        if (p.find("<>") != std::string::npos) return detail::dimension_text(p, value);
        return value + p;
    }

    std::string linear_text(double value) const {
        // DIMDSEP holds a character code: 46 is the point, 44 the comma. Zero falls back to the
        // point.
        const char sep = static_cast<char>(st_.flag("DIMDSEP"));
        std::string v = detail::format_measurement(value, st_.get("DIMRND"), st_.flag("DIMDEC"),
                                                   (st_.flag("DIMZIN") & 8) != 0,
                                                   sep ? sep : '.');
        return v;
    }

    std::string angle_text(double degrees) const {
        // A negative DIMADEC, such as the default -1, means that angles use the decimals of
        // DIMDEC.
        int dec = st_.flag("DIMADEC");
        if (dec < 0) dec = st_.flag("DIMDEC");
        const char sep = static_cast<char>(st_.flag("DIMDSEP"));
        return detail::format_measurement(degrees, st_.get("DIMRND"), dec,
                                          (st_.flag("DIMAZIN") & 2) != 0, sep ? sep : '.') +
               "\xC2\xB0";
    }

    // Centre of a text box of size w x h placed beside a point on the side `normal` (unit),
    // `clear` away from it.
    Vec2 beside(Vec2 p, Vec2 normal, double w, double h, double rotation_deg) const {
        // Projects half the rotated box onto `normal`, so the nearest edge or corner ends up gap_
        // away from `p`. For an unrotated box 10 x 2.5, normal (0,1) and gap 0.625, the centre
        // lies 1.25 + 0.625 = 1.875 above the point.
        const double r = rotation_deg * kPi / 180.0;
        const Vec2 tx = dir(r), ty = perp(tx);
        const double half = std::abs(dot(normal, tx)) * w / 2 + std::abs(dot(normal, ty)) * h / 2;
        return p + normal * (gap_ + half);
    }

    // --- kinds ---
    void aligned() {
        const Vec2 p1 = d_.defpoint2, p2 = d_.defpoint3;
        const Vec2 u = unit(p2 - p1, "aligned dimension");
        const Vec2 n = perp(u);
        // Signed distance of the dimension line from the measured one, positive to the left of p1
        // to p2. Only the part along `n` counts, so defpoint may lie anywhere on the dimension
        // line.
        const double offset = dot(d_.defpoint - p2, n);
        const Vec2 d1 = p1 + n * offset, d2 = p2 + n * offset;
        const double len = length(p2 - p1);
        // A DIMLFAC of 0 counts as 1. The factor changes only the text; the stored measurement
        // stays the true length.
        const double value = len * (st_.get("DIMLFAC") != 0.0 ? st_.get("DIMLFAC") : 1.0);
        out_.measurement = len;

        // With no offset the dimension line runs through the measured points, and there is no side
        // for extension lines to go to.
        if (std::abs(offset) > kTiny) {
            const Vec2 s = n * (offset > 0 ? 1.0 : -1.0);
            const double reach = std::abs(offset) + exe_;
            // A reach within the starting gap would give an empty or backward line. With offset
            // 10, DIMEXO 0.625 and DIMEXE 1.25 each line runs from 0.625 to 11.25.
            if (reach > exo_) {
                if (!st_.flag("DIMSE1")) ext_line(p1 + s * exo_, p1 + s * reach);
                if (!st_.flag("DIMSE2")) ext_line(p2 + s * exo_, p2 + s * reach);
            }
        }

        const std::string t = detail::dimension_text(d_.text, post(linear_text(value)));
        const double tw = text_width(t);
        const bool arrows_inside = len >= 2.0 * asz_;
        // Text, a gap on both sides and the arrows, if inside, must all fit. Text width 8 with gap
        // 0.625 and arrows of 2.5 needs 8 + 1.25 + 5 = 14.25.
        const bool text_inside = len >= tw + 2.0 * gap_ + (arrows_inside ? 2.0 * asz_ : 0.0);
        const bool horizontal = text_inside ? st_.flag("DIMTIH") : st_.flag("DIMTOH");
        const bool above = st_.flag("DIMTAD") != 0;
        const Vec2 mid = (d1 + d2) * 0.5;
        // Arrows outside lengthen the line by two arrow sizes at each end; text placed beyond the
        // second end starts after that.
        const double line_ext = arrows_inside ? 0.0 : 2.0 * asz_;

        double rot = horizontal ? 0.0 : readable_deg(std::atan2(u.y, u.x));
        const Vec2 tx = dir(rot * kPi / 180.0), ty = perp(tx);
        // A text that does not fit between the extension lines goes beyond the second one.
        const Vec2 base =
            text_inside
                ? mid
                : d2 + u * (line_ext + gap_ + std::abs(dot(u, tx)) * tw / 2 +
                            std::abs(dot(u, ty)) * txt_ / 2);
        Vec2 tmid;
        // Set when the text interrupts the dimension line, which is then drawn in two pieces.
        bool split = false;
        // Where the text was placed by hand, the dimension line reaches out to it.
        double reach_lo = 0.0, reach_hi = len;
        if (d_.user_text_location) {
            tmid = d_.text_midpoint;
            // Position of the text centre along the line, measured from d1. With length 20, centre
            // at 30, half extent 4 and gap 0.625 the line is extended to 25.375; text between the
            // ends leaves it as it is.
            const double s = dot(tmid - d1, u);
            const double half = std::abs(dot(u, tx)) * tw / 2 + std::abs(dot(u, ty)) * txt_ / 2;
            if (s - half - gap_ > len) reach_hi = s - half - gap_;
            if (s + half + gap_ < 0.0) reach_lo = s + half + gap_;
        } else if (horizontal && std::abs(u.x) < std::abs(u.y)) {
            // Steep line, horizontal text: it stands beside the middle of the line, away from
            // the measured points, where it cannot collide with the arrows however short the
            // dimension is.
            Vec2 side = offset < -kTiny ? n * -1.0 : n;
            // With no offset there is no measured side to avoid, so the text goes to the left of
            // the line.
            if (std::abs(offset) <= kTiny && side.x > 0) side = side * -1.0;
            tmid = beside(mid, side, tw, txt_, rot);
        } else {
            // "Above" means up on the sheet for horizontal text, and the text's own upward axis
            // when it follows the line.
            const Vec2 up = horizontal ? Vec2{0.0, 1.0} : ty;
            tmid = above ? beside(base, up, tw, txt_, rot) : base;
            // Text above the line or beyond its end leaves the line whole.
            split = !above && text_inside;
        }

        if (arrows_inside) {
            if (split) {
                const double half = tw / 2 + gap_;
                dim_line(d1, mid - u * half);
                dim_line(mid + u * half, d2);
            } else {
                dim_line(d1 + u * reach_lo, d1 + u * reach_hi);
            }
            // The second argument is where the body lies seen from the tip: here towards the
            // middle, in the other branch away from it.
            arrow(d1, u);
            arrow(d2, u * -1.0);
        } else {
            // Too short for two arrows: they point inwards from outside.
            dim_line(d1 + u * std::min(reach_lo, -2.0 * asz_), d1 + u * std::max(reach_hi, len + 2.0 * asz_));
            arrow(d1, u * -1.0);
            arrow(d2, u);
        }
        text(t, tmid, rot);
    }

    void angular() {
        // defpoint4 is the vertex, defpoint2 and defpoint3 give the legs, and defpoint fixes the
        // radius of the arc.
        const Vec2 c = d_.defpoint4;
        const Vec2 v1 = unit(d_.defpoint2 - c, "angular dimension leg 1");
        const Vec2 v2 = unit(d_.defpoint3 - c, "angular dimension leg 2");
        const double r = length(d_.defpoint - c);
        if (!(r > kTiny)) throw DivisionByZero("angular dimension: zero radius");
        const double a1 = std::atan2(v1.y, v1.x);
        // Counterclockwise angle from leg 1 to leg 2, brought into one full turn. Legs at 170 and
        // -170 degrees give -340, hence 20. Swapping the legs measures the other part of the
        // circle.
        double sweep = std::atan2(v2.y, v2.x) - a1;
        sweep = std::fmod(sweep, 2 * kPi);
        if (sweep < 0) sweep += 2 * kPi;
        if (!(sweep > kTiny)) throw DivisionByZero("angular dimension: zero angle");
        const double a2 = a1 + sweep;
        out_.measurement = sweep;

        // Extension lines along the legs, from the measured points to beyond the arc.
        const double r1 = length(d_.defpoint2 - c), r2 = length(d_.defpoint3 - c);
        // `rp` is the distance of the measured point from the vertex. With arc radius 10, a point
        // at 6 gives a line from 6.625 out to 11.25, and a point at 15 one from 14.375 in to 8.75.
        // The max stops the line at the vertex.
        auto ext = [&](Vec2 v, double rp) {
            if (r > rp) {
                if (r + exe_ > rp + exo_) ext_line(c + v * (rp + exo_), c + v * (r + exe_));
            } else if (rp - exo_ > r - exe_) {
                ext_line(c + v * (rp - exo_), c + v * std::max(0.0, r - exe_));
            }
        };
        if (!st_.flag("DIMSE1")) ext(v1, r1);
        if (!st_.flag("DIMSE2")) ext(v2, r2);

        const double arc_len = r * sweep;
        const bool arrows_inside = arc_len >= 2.0 * asz_;
        // One arrow length expressed as an angle on this arc; outside arrows extend the arc by two
        // of these at each end.
        const double da = asz_ / r;
        if (arrows_inside) {
            add(Arc{c, r, deg(a1), deg(a2)}, dim_color(), dim_lw());
        } else {
            add(Arc{c, r, deg(a1 - 2 * da), deg(a2 + 2 * da)}, dim_color(), dim_lw());
        }
        // Arrow bodies follow the chord to the point one arrow length along the arc.
        const Vec2 e1 = c + dir(a1) * r, e2 = c + dir(a2) * r;
        if (arrows_inside) {
            arrow(e1, unit(c + dir(a1 + da) * r - e1, "arrow"));
            arrow(e2, unit(c + dir(a2 - da) * r - e2, "arrow"));
        } else {
            arrow(e1, unit(c + dir(a1 - da) * r - e1, "arrow"));
            arrow(e2, unit(c + dir(a2 + da) * r - e2, "arrow"));
        }

        const std::string t = detail::dimension_text(d_.text, post(angle_text(deg(sweep))));
        const double tw = text_width(t);
        // This only chooses between DIMTIH and DIMTOH; the text stands outside the arc either way.
        const bool text_inside = arc_len >= tw + 2.0 * gap_;
        const bool horizontal = text_inside ? st_.flag("DIMTIH") : st_.flag("DIMTOH");
        const double m = a1 + sweep / 2;
        const Vec2 on_arc = c + dir(m) * r;
        if (horizontal) {
            text(t, beside(on_arc, dir(m), tw, txt_, 0.0), 0.0);
        } else {
            // Follows the tangent in the middle of the arc: for a middle direction of 90 degrees,
            // 180 is turned into 0.
            const double rot = readable_deg(m + kPi / 2);
            text(t, on_arc + dir(m) * (gap_ + txt_ / 2), rot);
        }
    }

    void radius() {
        // The centre is defpoint and the point on the curve defpoint4, unlike in the angular case.
        const Vec2 c = d_.defpoint;
        const Vec2 p = d_.defpoint4;
        const double r = length(p - c);
        if (!(r > kTiny)) throw DivisionByZero("radius dimension: zero radius");
        const Vec2 u = (p - c) * (1.0 / r);
        const double value = r * (st_.get("DIMLFAC") != 0.0 ? st_.get("DIMLFAC") : 1.0);
        out_.measurement = r;

        // The "R" joins the number before the style's affix and the user text are applied, so "<>
        // typ" gives "R12.5 typ".
        const std::string t = detail::dimension_text(d_.text, post(linear_text(value).insert(0, 1, 'R')));
        const double tw = text_width(t);
        // The line runs from the centre through the arrow on the curve and on to the text.
        double ext = asz_;
        if (d_.user_text_location) {
            // The leader runs on to the near edge of a text placed by hand.
            const Vec2 tm = d_.text_midpoint;
            const double half = std::abs(u.x) * tw / 2 + std::abs(u.y) * txt_ / 2;
            // Measured from the curve outwards. With radius 10, text centre 25 from the centre,
            // half extent 4 and gap 0.625 the leader is 10.375 long. It never gets shorter than
            // one arrow, even for text inside the circle.
            ext = std::max(ext, dot(tm - c, u) - half - gap_ - r);
            const Vec2 end = p + u * ext;
            dim_line(c, end);
            arrow(p, u * -1.0);
            leader_ = ext;
            text(t, tm, 0.0);
            return;
        }
        const Vec2 end = p + u * ext;
        dim_line(c, end);
        arrow(p, u * -1.0);
        leader_ = ext;
        if (st_.flag("DIMTOH")) {
            text(t, beside(end, u, tw, txt_, 0.0), 0.0);
        } else {
            const double rot = readable_deg(std::atan2(u.y, u.x));
            // The text continues the leader in its own direction, so half its width is added to
            // the gap.
            text(t, end + u * (gap_ + tw / 2), rot);
        }
    }

public:
    // Set by radius() alone, so read it after run().
    double leader_ = 0.0;

private:
    const Dimension& d_;
    Style st_;
    // These lengths already include DIMSCALE; do not scale them again.
    double asz_ = 0, txt_ = 0, exo_ = 0, exe_ = 0, gap_ = 0;
    Drawing out_;
};

}  // namespace

// Everything is computed before the block is touched, so a dimension that cannot be drawn throws
// and leaves its old block intact. Afterwards the results are written back to the entity.
void Document::render_dimension(Entity& entity) {
    auto* dim = entity.get<Dimension>();
    if (!dim) throw DxfError("render_dimension needs a DIMENSION entity");
    Renderer renderer(*this, *dim);
    Drawing drawing = renderer.run();

    // A block that exists is emptied and reused, so drawing again does not pile up blocks; a
    // missing one is replaced by a new anonymous block.
    Layout* block = dim->block.empty() ? nullptr : find_block(dim->block);
    if (block) block->clear();
    else block = &new_anonymous_dim_block();
    for (auto& e : drawing.entities) block->add(std::move(e));
    dim->block = block->name();
    dim->measurement = drawing.measurement;
    dim->text_midpoint = drawing.text_mid;
    if (dim->kind == DimensionKind::Radius) dim->leader_length = renderer.leader_;
    if (dim->kind == DimensionKind::Aligned || dim->kind == DimensionKind::Linear) {
        // The definition point lies exactly on the dimension line beside the second point.
        const Vec2 u = dim->defpoint3 - dim->defpoint2;
        // Cannot be zero here: aligned() has already refused coincident points.
        const double len = length(u);
        const Vec2 n = perp(u * (1.0 / len));
        // Keeps the distance from the measured line and drops the shift along it: for points (0,0)
        // and (10,0), a defpoint of (3,5) becomes (10,5).
        dim->defpoint = dim->defpoint3 + n * dot(dim->defpoint - dim->defpoint3, n);
    }
}

}  // namespace dxf
