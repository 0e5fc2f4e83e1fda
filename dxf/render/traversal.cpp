// The walk over a layout: entities, block references (with MINSERT arrays) and dimension
// blocks, each geometry appended to the canvas in drawing coordinates.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>

namespace dxf::svg::detail {

// Walks the entities of a layout and appends their geometry to the canvas, sending each visible
// one to the draw overload for its type. Block references and dimensions find their block and call
// back into this walk with a child context that carries the combined matrix and the resolved
// layer, colour and line properties. The set active_ and a depth limit stop the recursion. The
// other overloads set a stroke or fill style first, then emit a path transformed by the context's
// matrix. Curves share helpers: arc_path for circles and arcs, bulge_edge for polylines and
// spline_points for sampled splines.
void Renderer::draw_layout(const Layout& layout, const Context& ctx) {
    for (const Entity& e : layout) {
        canvas_.work();
        if (!visible(e, ctx)) continue;
        std::visit([&](const auto& d) { draw(e, d, ctx); }, e.data);
    }
}

// Resolves the referencing entity's properties against its own context, so that entities in the
// block can inherit finished values through nested levels. Linetype scales multiply on the way
// down: 2 outside and 0.5 on the entity give 1.
Context Renderer::child_context(const Entity& e, const Context& ctx, const Matrix& m) const {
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

const Layout* Renderer::find_block(std::string_view name) const {
    auto it = blocks_.find(name);
    return it == blocks_.end() ? nullptr : it->second;
}

void Renderer::draw(const Entity& e, const Insert& in, const Context& ctx) {
    const Layout* block = find_block(in.block);
    if (!block || ctx.depth >= opt_.max_block_depth) return;
    // Tests the blocks currently being drawn, not those already finished, so the same block can be
    // inserted many times side by side.
    if (active_.count(block)) return;  // a block that contains itself is drawn once
    // A zero scale would flatten the block. This return, like those above, comes before the block
    // is entered in active_, so nothing is left behind there.
    if (in.xscale == 0 || in.yscale == 0) return;
    active_.insert(block);
    const int cols = std::max(1, in.column_count), rows = std::max(1, in.row_count);
    for (int r = 0; r < rows; ++r) {
        for (int cidx = 0; cidx < cols; ++cidx) {
            canvas_.work();
            // Read from right to left: the base point goes to the origin, then come scale, array
            // offset, rotation and insertion. The offset lies outside the scale but inside the
            // rotation: with spacing 10 and scale 3, column 2 is 20 away, not 60, along the
            // rotated row.
            Matrix m = ctx.m * translate(in.insert.x, in.insert.y) * rotate_deg(in.rotation) *
                       translate(cidx * in.column_spacing, r * in.row_spacing) * scale(in.xscale, in.yscale) *
                       translate(-block->base_point.x, -block->base_point.y);
            Context c = child_context(e, ctx, m);
            draw_layout(*block, c);
        }
    }
    // Must follow the whole array, as the block has to stay marked while its cells are drawn.
    active_.erase(block);
}

void Renderer::draw(const Entity& e, const Dimension& d, const Context& ctx) {
    if (d.block.empty()) return;
    const Layout* block = find_block(d.block);
    if (!block || ctx.depth >= opt_.max_block_depth) return;
    if (active_.count(block)) return;
    active_.insert(block);
    // The matrix is passed on unchanged, with no insertion offset or scale: the block's geometry
    // is taken to be in the dimension's own coordinates.
    Context c = child_context(e, ctx, ctx.m);
    c.in_dimension = true;
    draw_layout(*block, c);
    active_.erase(block);
}

void Renderer::draw(const Entity& e, const Line& l, const Context& ctx) {
    canvas_.use(stroke_style(e, ctx));
    canvas_.move_to(ctx.m.apply(pt(l.start)));
    canvas_.line_to(ctx.m.apply(pt(l.end)));
}

void Renderer::draw(const Entity& e, const Point& p, const Context& ctx) {
    canvas_.use(stroke_style(e, ctx));
    P q = ctx.m.apply(pt(p.location));
    // A segment of zero length, which SVG paints as a dot only with round or square line caps.
    canvas_.move_to(q);
    canvas_.line_to(q);
}

// Appends a counter-clockwise arc, angles in degrees and sweep positive. With move false it
// continues from the current point, which must already be the arc's start, as bulge_edge relies
// on.
void Renderer::arc_path(P center, double r, double a0, double sweep, const Matrix& m, bool move) {
    auto at = [&](double a) { return P{center.x + r * std::cos(a * kDeg), center.y + r * std::sin(a * kDeg)}; };
    // A matrix that keeps shapes (uniform scale, perhaps mirrored) maps a circle to a circle, so
    // real arcs can be used. Mirroring reverses the direction of travel, which the flag passed to
    // arc_to reflects.
    if (m.similarity()) {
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
            P ws = m.apply(at(s0)) - wc;
            // The start angle is measured again after the transform, since rotation and mirroring
            // change it.
            double wstart = std::atan2(ws.y, ws.x) / kDeg;
            canvas_.arc_to(wc, rr, wstart, step, !mirrored, end);
        }
    } else {
        // Under uneven scaling the arc becomes chords of at most 5 degrees, and at least 4 of
        // them: a sweep of 90 gives 18.
        int n = std::max(4, static_cast<int>(std::ceil(sweep / 5.0)));
        if (move) canvas_.move_to(m.apply(at(a0)));
        for (int i = 1; i <= n; ++i) canvas_.line_to(m.apply(at(a0 + sweep * i / n)));
    }
}

void Renderer::draw(const Entity& e, const Circle& c, const Context& ctx) {
    if (!(c.radius > 0)) return;
    canvas_.use(stroke_style(e, ctx));
    arc_path(pt(c.center), c.radius, 0, 360, ctx.m, true);
    canvas_.close();
}

void Renderer::draw(const Entity& e, const Arc& a, const Context& ctx) {
    if (!(a.radius > 0)) return;
    // Brings the sweep into the range above 0 up to 360: 350 to 10 gives -340, then 20. Equal
    // angles count as a full circle.
    double sweep = std::fmod(a.end_angle - a.start_angle, 360.0);
    if (sweep < 0) sweep += 360.0;
    if (sweep < 1e-9) sweep = 360.0;
    canvas_.use(stroke_style(e, ctx));
    arc_path(pt(a.center), a.radius, a.start_angle, sweep, ctx.m, true);
}

// Appends one polyline edge from p, the current point, to q. The bulge is the tangent of a quarter
// of the included angle, positive for counter-clockwise.
void Renderer::bulge_edge(P p, P q, double bulge, const Matrix& m) {
    double chord = len(q - p);
    // Also protects the divisions by the chord and by the sine below, both of which would be zero
    // here.
    if (std::fabs(bulge) < 1e-10 || chord < 1e-12) {
        canvas_.line_to(m.apply(q));
        return;
    }
    double theta = 4.0 * std::atan(bulge);  // signed included angle
    double r = chord / (2.0 * std::fabs(std::sin(theta / 2)));
    P mid = (p + q) * 0.5;
    P nrm{-(q.y - p.y) / chord, (q.x - p.x) / chord};
    // Signed distance of the centre from the chord's middle, to the left of the direction p to q
    // when positive. With chord 2 and bulge 0.5 the angle is 106.26 degrees, the radius 1.25 and
    // the distance 0.75; bulge -0.5 puts the centre on the other side.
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
                // Angles decrease here while step stays positive, so the direction flag is the
                // opposite of the one arc_path passes.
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

void Renderer::vertices_path(const std::vector<PolyVertex>& v, bool closed, const Matrix& m) {
    if (v.empty()) return;
    canvas_.move_to(m.apply(P{v[0].x, v[0].y}));
    // A vertex's bulge shapes the edge that leaves it. The last vertex's bulge therefore belongs
    // to the closing edge and is ignored on an open polyline.
    for (std::size_t i = 0; i + 1 < v.size(); ++i) bulge_edge({v[i].x, v[i].y}, {v[i + 1].x, v[i + 1].y}, v[i].bulge, m);
    if (closed && v.size() > 1) {
        // The closing edge is drawn explicitly because it may be curved; close() alone would add a
        // straight one.
        bulge_edge({v.back().x, v.back().y}, {v[0].x, v[0].y}, v.back().bulge, m);
        canvas_.close();
    }
}

void Renderer::draw(const Entity& e, const LwPolyline& pl, const Context& ctx) {
    if (pl.points.empty()) return;
    // A true result means the polyline has been handled as a wide shape, so no thin line is drawn
    // on top.
    if (wide_path(e, pl.points, pl.closed, pl.const_width, ctx)) return;
    canvas_.use(stroke_style(e, ctx));
    vertices_path(pl.points, pl.closed, ctx.m);
    // With one point vertices_path emits just a move, so this adds a segment of zero length.
    if (pl.points.size() == 1) canvas_.line_to(ctx.m.apply(P{pl.points[0].x, pl.points[0].y}));
}

void Renderer::draw(const Entity& e, const Polyline& pl, const Context& ctx) {
    if (pl.vertices.empty()) return;
    if (wide_path(e, pl.vertices, pl.closed, 0, ctx)) return;
    canvas_.use(stroke_style(e, ctx));
    vertices_path(pl.vertices, pl.closed, ctx.m);
}

void Renderer::draw(const Entity& e, const Solid& s, const Context& ctx) {
    canvas_.use(fill_style(e, ctx, false));
    const Vec2* c = s.corners;
    canvas_.move_to(ctx.m.apply(pt(c[0])));
    canvas_.line_to(ctx.m.apply(pt(c[1])));
    // The last two corners are swapped because they are stored crosswise: (0,0), (1,0), (0,1),
    // (1,1) taken in order would draw a bow tie instead of a square.
    canvas_.line_to(ctx.m.apply(pt(c[3])));
    canvas_.line_to(ctx.m.apply(pt(c[2])));
    canvas_.close();
}

void Renderer::draw(const Entity& e, const Ellipse& el, const Context& ctx) {
    P major = pt(el.major_axis);
    if (len(major) <= 0) return;
    // The major axis turned by 90 degrees counter-clockwise and scaled by the ratio.
    P minor{-major.y * el.ratio, major.x * el.ratio};
    // Reduced first: a hostile parameter of 1e20 must not turn the loop below endless.
    double t0 = std::fmod(el.start_param, 2 * kPi), t1 = std::fmod(el.end_param, 2 * kPi);
    // A full ellipse from 0 to 2 pi has both ends reduced to 0, and this restores the full turn.
    // It then gets 72 segments of 5 degrees; shorter arcs get fewer, but at least 8.
    if (t1 <= t0) t1 += 2 * kPi;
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

// Evaluates a spline of degree k at t by repeated blending of k + 1 control points. Needs k of at
// most kMaxSplineDegree, at least k + 1 control points, sorted knots numbering n + k + 1, and
// weights that are empty or one per point.
P Renderer::de_boor(int k, const std::vector<double>& knots, const std::vector<P>& ctrl,
                    const std::vector<double>& w, double t) {
    const int n = static_cast<int>(ctrl.size());
    // The knot span of t, found by bisection: a spline may have a million control points.
    auto it = std::upper_bound(knots.begin() + k + 1, knots.begin() + n, t);
    const int span = static_cast<int>(it - knots.begin()) - 1;
    double dx[kMaxSplineDegree + 1], dy[kMaxSplineDegree + 1], dw[kMaxSplineDegree + 1];
    for (int j = 0; j <= k; ++j) {
        const int i = span - k + j;
        double wi = w.empty() ? 1.0 : w[i];
        // Points are multiplied by their weights, blended together with them and divided by the
        // blended weight at the end, which handles rational splines.
        dx[j] = ctrl[i].x * wi;
        dy[j] = ctrl[i].y * wi;
        dw[j] = wi;
    }
    for (int r = 1; r <= k; ++r) {
        // Runs downwards because the arrays are updated in place: entry j still needs entry j - 1
        // from the previous round.
        for (int j = k; j >= r; --j) {
            const int i = span - k + j;
            double den = knots[i + k - r + 1] - knots[i];
            // Repeated knots give an interval of zero length, where the division must be avoided.
            double alpha = den == 0 ? 0 : (t - knots[i]) / den;
            dx[j] = (1 - alpha) * dx[j - 1] + alpha * dx[j];
            dy[j] = (1 - alpha) * dy[j - 1] + alpha * dy[j];
            dw[j] = (1 - alpha) * dw[j - 1] + alpha * dw[j];
        }
    }
    double ww = dw[k] == 0 ? 1 : dw[k];
    return {dx[k] / ww, dy[k] / ww};
}

const std::vector<P>& Renderer::spline_points(const Spline& s) {
    // Keyed by the entity's address, so the drawing's splines must neither move nor change while
    // the renderer uses them.
    auto cached = splines_.find(&s);
    if (cached != splines_.end()) return cached->second;
    std::vector<P> pts;
    const int k = std::clamp(s.degree, 1, kMaxSplineDegree);
    const int n = static_cast<int>(std::min<std::size_t>(s.control_points.size(), 1u << 30));
    canvas_.work(static_cast<std::size_t>(n) + s.knots.size() + s.fit_points.size() + 1);
    if (n >= k + 1) {
        std::vector<P> ctrl;
        ctrl.reserve(static_cast<std::size_t>(n));
        for (const auto& c : s.control_points) ctrl.push_back(pt(c));
        std::vector<double> knots = s.knots;
        if (static_cast<int>(knots.size()) != n + k + 1 || !std::is_sorted(knots.begin(), knots.end())) {
            // Clamped uniform knots.
            knots.clear();
            // For degree 3 and 5 points this gives 0 0 0 0 1 2 2 2 2; the repeated end knots make
            // the curve start and end on its outer control points.
            for (int i = 0; i < n + k + 1; ++i)
                knots.push_back(i <= k ? 0.0 : (i >= n ? double(n - k) : double(i - k)));
        }
        std::vector<double> w = s.weights;
        // Weights that do not match the points in number are dropped, and the spline is then
        // treated as unweighted.
        if (static_cast<int>(w.size()) != n) w.clear();
        double t0 = knots[k], t1 = knots[n];
        // Eight samples per control point within 16 to 512: 4 points give 32, and from 64 points
        // on it stays at 512.
        int samples = std::clamp(n * 8, 16, 512);
        // Each sample costs about (k+1)^2 steps of de Boor's recursion.
        canvas_.work(static_cast<std::size_t>(samples) * static_cast<std::size_t>((k + 1) * (k + 1) / 8 + 1));
        pts.reserve(static_cast<std::size_t>(samples) + 1);
        for (int i = 0; i <= samples; ++i) pts.push_back(de_boor(k, knots, ctrl, w, t0 + (t1 - t0) * i / samples));
    } else if (s.fit_points.size() >= 2) {
        for (const auto& f : s.fit_points) pts.push_back(pt(f));
    } else {
        for (const auto& c : s.control_points) pts.push_back(pt(c));
    }
    return splines_.emplace(&s, std::move(pts)).first->second;
}

void Renderer::draw(const Entity& e, const Spline& s, const Context& ctx) {
    // Evaluated once per entity: a block's spline under a MINSERT array is only transformed.
    const std::vector<P>& pts = spline_points(s);
    if (pts.size() < 2) return;
    canvas_.use(stroke_style(e, ctx));
    canvas_.move_to(ctx.m.apply(pts[0]));
    for (std::size_t i = 1; i < pts.size(); ++i) canvas_.line_to(ctx.m.apply(pts[i]));
    if (s.closed) canvas_.close();
}

void Renderer::draw(const Entity& e, const Leader& l, const Context& ctx) {
    if (l.vertices.size() < 2) return;
    canvas_.use(stroke_style(e, ctx));
    canvas_.move_to(ctx.m.apply(pt(l.vertices[0])));
    for (std::size_t i = 1; i < l.vertices.size(); ++i) canvas_.line_to(ctx.m.apply(pt(l.vertices[i])));
    if (!l.has_arrowhead) return;
    double asz = 2.5;
    if (const DimStyle* ds = find_dimstyle(l.dimstyle)) {
        // A scale of zero or less counts as 1, so it does not make the arrowhead vanish. Without a
        // dimension style the size stays 2.5.
        double sc = ds->get("DIMSCALE");
        asz = ds->get("DIMASZ") * (sc > 0 ? sc : 1.0);
    }
    P tip = pt(l.vertices[0]), next = pt(l.vertices[1]);
    double d = len(next - tip);
    // Coinciding first vertices give no direction for the arrowhead, and dividing by d would fail.
    if (!(asz > 0) || d <= 0) return;
    P back = (next - tip) * (1.0 / d);
    P base = tip + back * asz;
    // Half the base width: an arrowhead 3 long is 1 wide at its base. The tip is the first vertex,
    // and the head lies back along the first segment.
    P side{-back.y * asz / 6, back.x * asz / 6};
    canvas_.use(fill_style(e, ctx, false));
    canvas_.move_to(ctx.m.apply(tip));
    canvas_.line_to(ctx.m.apply(base + side));
    canvas_.line_to(ctx.m.apply(base - side));
    canvas_.close();
}

}  // namespace dxf::svg::detail
