/*
 * Finds places for labels and dimensions in a sketch where they collide as little as possible with
 * what is already there. Shapes reduces entities to straight segments and text boxes; SketchLayout
 * gathers those of the placed entities, plus the filled outlines of the parts. Placing a label or
 * dimension means generating candidates in order of preference, scoring each with conflicts() and
 * keeping the first with the lowest score. The result then becomes an obstacle itself and is not
 * moved again, so outlines and fixed entities have to be added before the things that must avoid
 * them, and the order of placing affects the result.
 */
#include "joint_design_engine/designs/sketch_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dxf/render/text_metrics.hpp"

namespace tavrin::joint::layout {

namespace {

using dxf::Vec2;

constexpr double kPi = 3.14159265358979323846;

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 mul(Vec2 a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double norm(Vec2 a) { return std::hypot(a.x, a.y); }
Vec2 dir(double rad) { return {std::cos(rad), std::sin(rad)}; }

// Angles are in radians and the sign of the sweep gives the direction. Steps are about 5 degrees
// at most, so a quarter circle becomes about 18 segments; a tiny arc still gets two.
void add_arc(std::vector<Seg>& out, Vec2 c, double r, double a0, double sweep) {
    const int n = std::max(2, static_cast<int>(std::ceil(std::abs(sweep) / (kPi / 36))));
    Vec2 prev = add(c, mul(dir(a0), r));
    for (int i = 1; i <= n; ++i) {
        const Vec2 p = add(c, mul(dir(a0 + sweep * i / n), r));
        out.push_back({prev, p});
        prev = p;
    }
}

// Points of a polyline with bulged edges, arcs sampled every 5 degrees.
std::vector<Vec2> polyline_points(const dxf::LwPolyline& pl) {
    std::vector<Vec2> pts;
    const auto& v = pl.points;
    // A closed polyline has one edge more, from the last point back to the first, so its first
    // point also ends the result.
    const std::size_t edges = pl.closed ? v.size() : (v.empty() ? 0 : v.size() - 1);
    if (!v.empty()) pts.push_back({v[0].x, v[0].y});
    for (std::size_t i = 0; i < edges; ++i) {
        const Vec2 p{v[i].x, v[i].y}, q{v[(i + 1) % v.size()].x, v[(i + 1) % v.size()].y};
        const double b = v[i].bulge;
        const double chord = norm(sub(q, p));
        // Straight edges and coincident ends leave here, which keeps the divisions by the sine and
        // by the chord below away from zero.
        if (std::abs(b) < 1e-9 || chord < 1e-12) {
            pts.push_back(q);
            continue;
        }
        // A DXF bulge is the tangent of a quarter of the arc's angle, positive when
        // counter-clockwise. Bulge 1 over a chord of 2 gives theta = pi, r = 1 and h = 0: a half
        // circle about the chord's middle.
        const double theta = 4 * std::atan(b);
        const double r = chord / (2 * std::sin(std::abs(theta) / 2));
        const Vec2 mid = mul(add(p, q), 0.5);
        const Vec2 u = mul(sub(q, p), 1.0 / chord);
        const Vec2 left{-u.y, u.x};
        // The centre lies left of the chord for a counter-clockwise arc under half a turn.
        const double h = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
        // A clockwise arc puts the centre on the other side, and so does an arc of more than half
        // a turn; both together cancel out.
        const double side = (std::abs(theta) < kPi ? 1.0 : -1.0) * (theta > 0 ? 1.0 : -1.0);
        const Vec2 c = add(mid, mul(left, side * h));
        const double a0 = std::atan2(p.y - c.y, p.x - c.x);
        const int n = std::max(2, static_cast<int>(std::ceil(std::abs(theta) / (kPi / 36))));
        for (int k = 1; k <= n; ++k) pts.push_back(add(c, mul(dir(a0 + theta * k / n), r)));
    }
    return pts;
}

// The corners are offsets from the anchor before rotation. The result is the upright box around
// the turned rectangle, so a 10 x 2 text at 90 degrees gives a box 2 wide and 10 high.
Box rotated_box(Vec2 anchor, double x0, double y0, double x1, double y1, double rotation_deg) {
    const double r = rotation_deg * kPi / 180.0, c = std::cos(r), s = std::sin(r);
    Box b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
        const double px = anchor.x + x * c - y * s, py = anchor.y + x * s + y * c;
        b.x0 = std::min(b.x0, px);
        b.y0 = std::min(b.y0, py);
        b.x1 = std::max(b.x1, px);
        b.y1 = std::max(b.y1, py);
    }
    return b;
}

Box text_box(const dxf::Text& t) {
    const double h = t.height, w = dxf::metrics::text_width(t.text, h);
    // DXF positions a left, baseline text by its insert point and uses the alignment point for
    // other justifications.
    const bool at_insert = t.halign == 0 && t.valign == 0;
    const Vec2 anchor = at_insert ? t.insert : t.align_point;
    double x0 = 0, y0 = 0;
    if (t.halign == 1 || t.halign == 4) x0 = -w / 2;
    else if (t.halign == 2) x0 = -w;
    if (t.valign == 2 || t.halign == 4) y0 = -h / 2;
    else if (t.valign == 3) y0 = -h;
    return rotated_box(anchor, x0, y0, x0 + w, y0 + h, t.rotation);
}

Box mtext_box(const dxf::MText& m) {
    const double h = m.char_height, w = dxf::metrics::text_width(m.text, h);
    const int a = static_cast<int>(m.attachment);
    // Attachments 1 to 9 run row by row from the top left. For 5, row and col are both 1, which
    // centres the box on the insert point.
    const int row = (a - 1) / 3, col = (a - 1) % 3;
    const double x0 = col == 0 ? 0 : (col == 1 ? -w / 2 : -w);
    const double y1 = row == 0 ? 0 : (row == 1 ? h / 2 : h);
    return rotated_box(m.insert, x0, y1 - h, x0 + w, y1, m.rotation);
}

// Even-odd rule: a ray to the right flips the state at each edge it crosses. The last point is
// joined to the first, so an open outline counts as closed.
bool point_in_polygon(Vec2 p, const std::vector<Vec2>& poly) {
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec2 a = poly[i], b = poly[j];
        // Comparing with > on both ends counts a vertex at the ray's height once and skips
        // horizontal edges, so the division never meets a zero height.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// Proper crossing of two segments (touching ends do not count).
bool cross(const Seg& p, const Seg& q) {
    auto orient = [](Vec2 a, Vec2 b, Vec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    const double d1 = orient(q.a, q.b, p.a), d2 = orient(q.a, q.b, p.b);
    const double d3 = orient(p.a, p.b, q.a), d4 = orient(p.a, p.b, q.b);
    // The ends of each segment must lie strictly on opposite sides of the other; a zero, from a
    // touching end or collinear segments, fails the test.
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

}  // namespace

// A segment wholly inside the box counts, as does one that just touches its edge.
bool intersects(const Box& box, const Seg& s) {
    // Liang-Barsky clipping of the segment against the box.
    double t0 = 0, t1 = 1;
    const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    // Negative p means the segment enters across that side, positive that it leaves. For the box
    // 0..10 by 0..4 and a segment from (-5, 2) to (5, 2), the left side gives t0 = 0.5 and t1
    // stays 1, so they meet.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {s.a.x - box.x0, box.x1 - s.a.x, s.a.y - box.y0, box.y1 - s.a.y};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this pair of sides: no crossing to compute, the segment is either outside or
        // unrestricted by it. A zero-length segment is thereby tested as a point.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

void Shapes::add(const dxf::Document& doc, const dxf::Entity& e) {
    if (const auto* l = e.get<dxf::Line>()) {
        segs.push_back({l->start, l->end});
    } else if (const auto* a = e.get<dxf::Arc>()) {
        // Brings the sweep into 0 to 360, exclusive of 0: from 350 to 10 degrees gives -340, then
        // 20. Equal angles become a full circle.
        double sweep = std::fmod(a->end_angle - a->start_angle, 360.0);
        if (sweep <= 0) sweep += 360.0;
        add_arc(segs, a->center, a->radius, a->start_angle * kPi / 180, sweep * kPi / 180);
    } else if (const auto* c = e.get<dxf::Circle>()) {
        add_arc(segs, c->center, c->radius, 0, 2 * kPi);
    } else if (const auto* pl = e.get<dxf::LwPolyline>()) {
        const auto pts = polyline_points(*pl);
        for (std::size_t i = 1; i < pts.size(); ++i) segs.push_back({pts[i - 1], pts[i]});
    } else if (const auto* s = e.get<dxf::Solid>()) {
        const Vec2* k = s->corners;
        // A DXF solid stores its last two corners crosswise, so the outline runs 0, 1, 3, 2.
        for (auto [i, j] : {std::pair{0, 1}, {1, 3}, {3, 2}, {2, 0}}) segs.push_back({k[i], k[j]});
    } else if (const auto* ld = e.get<dxf::Leader>()) {
        for (std::size_t i = 1; i < ld->vertices.size(); ++i) segs.push_back({ld->vertices[i - 1], ld->vertices[i]});
    } else if (const auto* t = e.get<dxf::Text>()) {
        texts.push_back(text_box(*t));
    } else if (const auto* m = e.get<dxf::MText>()) {
        texts.push_back(mtext_box(*m));
    } else if (const auto* d = e.get<dxf::Dimension>()) {
        // A dimension counts through the lines and text of its rendered block, so it must have
        // been rendered before it is added.
        if (const dxf::Layout* block = doc.find_block(d->block)) add_all(doc, *block);
    }
}

void Shapes::add_all(const dxf::Document& doc, const dxf::Layout& layout) {
    for (const auto& e : layout) add(doc, e);
}

void SketchLayout::add_outline(const dxf::Layout& block) {
    for (const auto& e : block) {
        placed_.add(doc_, e);
        if (const auto* pl = e.get<dxf::LwPolyline>()) {
            auto pts = polyline_points(*pl);
            // Filed under the block's name, so that place_label can tell a label's own part from
            // the other one.
            if (pts.size() >= 3) material_.push_back({block.name(), std::move(pts)});
        }
    }
}

void SketchLayout::add_fixed(const dxf::Entity& e) { placed_.add(doc_, e); }

bool SketchLayout::in_material(Vec2 p, const std::string& except) const {
    for (const auto& m : material_)
        if (m.part != except && point_in_polygon(p, m.outline)) return true;
    return false;
}

bool SketchLayout::box_in_material(const Box& b, const std::string& except) const {
    // The four corners and the centre stand for the whole box.
    for (Vec2 p : {Vec2{b.x0, b.y0}, Vec2{b.x1, b.y0}, Vec2{b.x0, b.y1}, Vec2{b.x1, b.y1},
                   Vec2{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2}})
        if (in_material(p, except)) return true;
    return false;
}

// Weighted: a text struck by a line or covering another text is worse than a text or a
// dimension line lying on a part.
int SketchLayout::conflicts(const Shapes& c, bool text_in_material_counts, bool line_in_material_counts) const {
    // New texts keep a quarter of the text height from what is placed, but just a tenth from the
    // candidate's own lines, since a dimension's text belongs close to them.
    const double clear = 0.25 * h_, own = 0.1 * h_;
    int n = 0;
    for (const Box& t : c.texts) {
        const Box tc = t.inflated(clear);
        // Segments count singly, so a sampled arc through the text may add 10 several times. Two
        // lines through a text that also lies on a part score 10 + 10 + 3 = 23.
        for (const Seg& s : placed_.segs)
            if (intersects(tc, s)) n += 10;
        for (const Box& b : placed_.texts)
            if (tc.overlaps(b)) n += 10;
        const Box to = t.inflated(own);
        for (const Seg& s : c.segs)
            if (intersects(to, s)) n += 10;
        if (text_in_material_counts && box_in_material(t)) n += 3;
    }
    for (const Seg& s : c.segs)
        for (const Box& b : placed_.texts)
            if (intersects(b.inflated(clear), s)) n += 10;
    // A segment is judged by its midpoint alone.
    if (line_in_material_counts)
        for (const Seg& s : c.segs)
            if (in_material(mul(add(s.a, s.b), 0.5))) n += 3;
    return n;
}

void SketchLayout::place_label(dxf::Layout& block, const std::string& text, Vec2 preferred, double height) {
    // Nearest free place first, a move up or down before a move sideways.
    const double step = 0.25 * height;
    // Up to 24 steps of a quarter height each way: a grid of 2401 places reaching 6 text heights
    // from the preferred one.
    constexpr int R = 24;
    std::vector<std::pair<double, Vec2>> offsets;
    for (int i = -R; i <= R; ++i)
        for (int j = -R; j <= R; ++j) offsets.push_back({std::hypot(1.5 * i, j), Vec2{i * step, j * step}});
    // One step up or down costs 1, one sideways 1.5. Ties keep the order of generation, down
    // before up and left before right, so the result is repeatable.
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const double w = dxf::metrics::text_width(text, height);
    Vec2 best = preferred;
    int best_n = std::numeric_limits<int>::max();
    for (const auto& [_, off] : offsets) {
        const Vec2 p = add(preferred, off);
        Shapes s;
        s.texts.push_back({p.x - w / 2, p.y - height / 2, p.x + w / 2, p.y + height / 2});
        // On its own part or beside it, never on the other one.
        const int n = conflicts(s, false, false) + (box_in_material(s.texts.back(), block.name()) ? 3 : 0);
        // Strictly less, so among equal scores the nearest place wins; if none is free, the least
        // bad one is used.
        if (n < best_n) {
            best_n = n;
            best = p;
            if (n == 0) break;
        }
    }
    dxf::Entity& e = block.add_text(text, best, height, 0.0, dxf::TextAlign::MiddleCenter);
    placed_.add(doc_, e);
}

// Entities that are no dimension, have no rendered block, are degenerate or of another kind are
// left as they are and do not become obstacles.
void SketchLayout::place_dimension(dxf::Entity& entity, bool outside_material) {
    auto* d = entity.get<dxf::Dimension>();
    if (d == nullptr) return;
    const dxf::Layout* block = doc_.find_block(d->block);
    if (block == nullptr) return;

    // What a candidate changes.
    struct Variant {
        Vec2 defpoint, defpoint4;
        bool user_text = false;
        Vec2 text;
    };
    auto apply = [&](const Variant& v) {
        d->defpoint = v.defpoint;
        d->defpoint4 = v.defpoint4;
        d->user_text_location = v.user_text;
        d->text_midpoint = v.text;
    };

    // The text's size, from the rendering as built.
    double tw = 0, th = h_;
    for (const auto& e : *block)
        if (const auto* m = e.get<dxf::MText>()) {
            th = m->char_height;
            tw = dxf::metrics::text_width(m->text, th);
        }
    const dxf::DimStyle& style = doc_.dimstyle(d->dimstyle);
    // DXF allows a negative DIMGAP, which asks for a frame around the text; the distance is its
    // magnitude.
    const double asz = style.get("DIMASZ"), gap = std::abs(style.get("DIMGAP"));

    std::vector<Variant> variants;
    const Variant original{d->defpoint, d->defpoint4, d->user_text_location, d->text_midpoint};
    if (d->kind == dxf::DimensionKind::Aligned) {
        const Vec2 p1 = d->defpoint2, p2 = d->defpoint3;
        const double len = norm(sub(p2, p1));
        if (!(len > 1e-12)) return;
        const Vec2 u = mul(sub(p2, p1), 1.0 / len), n{-u.y, u.x};
        // Signed distance of the dimension line from the measured points, positive to the left of
        // p1 to p2.
        const double o0 = dot(sub(d->defpoint, p2), n);
        const double own_side = o0 < 0 ? -1.0 : 1.0;
        std::vector<double> sides{own_side};
        // With the line almost on the measured points there is no side to keep, so both are tried
        // even when parts must be avoided.
        if (!outside_material || std::abs(o0) < 1e-9) sides.push_back(-own_side);
        const double start = outside_material ? 1.5 * h_ : 0.5 * h_, step = 0.75 * h_;
        // A text beyond an end of its dimension line, past the arrow (outside when the line is
        // too short for two arrows), its edge one gap away.
        const double half = std::abs(u.x) * tw / 2 + std::abs(u.y) * th / 2;
        // For a horizontal length of 4, arrows of 3, a gap of 1 and a text 10 wide, the text's
        // centre lies 6 + 1 + 5 = 12 beyond the end.
        const double beyond = (len >= 2 * asz ? 0.0 : 2 * asz) + gap + half;
        // Distance is the outer loop: both text ends and the permitted sides are tried close in
        // before the line moves further out.
        for (int k = 0; k <= 30; ++k)
            for (double side : sides) {
                const double o = side * (start + k * step);
                const Vec2 d1 = add(p1, mul(n, o)), d2 = add(p2, mul(n, o));
                variants.push_back({d2, original.defpoint4, false, {}});
                variants.push_back({d2, original.defpoint4, true, add(d2, mul(u, beyond))});
                variants.push_back({d2, original.defpoint4, true, sub(d1, mul(u, beyond))});
            }
    } else if (d->kind == dxf::DimensionKind::Angular3P) {
        const Vec2 c = d->defpoint4;
        const Vec2 towards = sub(d->defpoint, c);
        const double r0 = norm(towards);
        if (!(r0 > 1e-12)) return;
        const Vec2 m = mul(towards, 1.0 / r0);
        const double legs = std::max(norm(sub(d->defpoint2, c)), norm(sub(d->defpoint3, c)));
        // Legs of unit length only give directions: the radius set by the design stands.
        const double start = legs > 1.0 + 1e-6 ? legs + h_ : r0;
        // The vertex and the direction of the arc point stay fixed; just the radius grows.
        for (int k = 0; k <= 40; ++k) variants.push_back({add(c, mul(m, start + k * 0.75 * h_)), c, false, {}});
    } else if (d->kind == dxf::DimensionKind::Radius) {
        const Vec2 c = d->defpoint;
        const double r = norm(sub(d->defpoint4, c));
        if (!(r > 1e-12)) return;
        const double a0 = std::atan2(d->defpoint4.y - c.y, d->defpoint4.x - c.x);
        // Turned about the centre in steps of 10 degrees, nearest to the arc's middle first.
        for (int j = 0; j <= 35; ++j) {
            // Gives 0, 1, -1, 2, -2 and so on up to 18, which covers the circle once.
            const int turn = (j + 1) / 2 * (j % 2 == 1 ? 1 : -1);
            const Vec2 u = dir(a0 + turn * kPi / 18);
            const Vec2 p = add(c, mul(u, r));
            const double half = std::abs(u.x) * tw / 2 + std::abs(u.y) * th / 2;
            variants.push_back({c, p, false, {}});
            for (int k = 1; k <= 5; ++k)
                variants.push_back({c, p, true, add(c, mul(u, r + asz + gap + half + k * h_))});
        }
    } else {
        return;
    }

    const Variant* best = nullptr;
    int best_n = std::numeric_limits<int>::max();
    for (const Variant& v : variants) {
        apply(v);
        // Rendering rebuilds the drawn lines and text from the definition points; scoring without
        // it would judge the previous candidate.
        doc_.render_dimension(entity);
        Shapes s;
        s.add_all(doc_, *doc_.find_block(d->block));
        int n = conflicts(s, true, outside_material);
        // Radius leaders meet at the root of a groove: they should cross neither one another
        // nor the outlines.
        if (d->kind == dxf::DimensionKind::Radius)
            for (const Seg& a : s.segs)
                for (const Seg& b : placed_.segs)
                    if (cross(a, b)) ++n;
        if (n < best_n) {
            best_n = n;
            best = &v;
            if (n == 0) break;
        }
    }
    // The last candidate rendered need not be the best, so the winner is applied and rendered
    // again before it becomes an obstacle.
    apply(best != nullptr ? *best : original);
    doc_.render_dimension(entity);
    placed_.add(doc_, entity);
}

}  // namespace tavrin::joint::layout
