// HATCH entities: solid fills, and pattern lines clipped to the boundary (even-odd, so islands
// stay open). Patterns come from the definition lines in the file, or from the standard
// patterns known by name when a file leaves its definition out.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "dxf/model/hatch_patterns.hpp"

namespace dxf::svg::detail {

namespace {

// Beyond this many lines of one family, or dash pieces of one hatch, the pattern is too dense
// to show as lines: the boundary is drawn instead.
constexpr double kMaxPatternLines = 20000;
constexpr std::size_t kMaxDashSteps = 400000;

// A boundary loop with bulges as straight edges, arcs in steps of at most 10 degrees.
std::vector<P> flatten(const std::vector<PolyVertex>& v) {
    std::vector<P> out;
    if (v.empty()) return out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const P p{v[i].x, v[i].y}, q{v[(i + 1) % v.size()].x, v[(i + 1) % v.size()].y};
        out.push_back(p);
        BulgeArc arc;
        if (!bulge_arc(p, q, v[i].bulge, arc)) continue;
        const int n = arc_pieces(arc.sweep);
        for (int k = 1; k < n; ++k) {
            const double a = arc.start + arc.sweep * k / n;
            out.push_back({arc.center.x + arc.radius * std::cos(a), arc.center.y + arc.radius * std::sin(a)});
        }
    }
    out.push_back(out.front());
    return out;
}

}  // namespace

std::vector<HatchPatternLine> Renderer::pattern_of(const Hatch& h) const {
    if (!h.pattern_lines.empty()) return h.pattern_lines;
    return standard_pattern(h.pattern, h.pattern_angle, h.pattern_scale, metric_);
}

bool Renderer::draw_pattern(const Entity& e, const Hatch& h, const Context& ctx) {
    const std::vector<HatchPatternLine> lines = pattern_of(h);
    if (lines.empty()) return false;
    // The boundary as straight edges in the hatch's coordinates.
    struct Edge {
        P a, b;
    };
    std::vector<Edge> edges;
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    for (const auto& path : h.paths) {
        const std::vector<P> pts = flatten(path.vertices);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) edges.push_back({pts[i], pts[i + 1]});
        for (const P& p : pts) {
            min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        }
    }
    canvas_.work(edges.size());
    if (edges.empty() || !(max_x - min_x < 1e15) || !(max_y - min_y < 1e15)) return false;
    const std::array<P, 4> corners{P{min_x, min_y}, P{max_x, min_y}, P{min_x, max_y}, P{max_x, max_y}};

    struct Piece {
        P a, b;
    };
    std::vector<Piece> pieces;
    std::vector<double> cuts;
    std::size_t dash_steps = 0;
    for (const auto& line : lines) {
        const P d{std::cos(line.angle * kDeg), std::sin(line.angle * kDeg)};
        const P nrm{-d.y, d.x};
        const P base = pt(line.base), off = pt(line.offset);
        const double step = off.x * nrm.x + off.y * nrm.y;  // distance between neighbouring lines
        if (!(std::fabs(step) > 1e-12)) continue;
        double kmin = 1e300, kmax = -1e300;
        for (const P& c : corners) {
            const double k = ((c.x - base.x) * nrm.x + (c.y - base.y) * nrm.y) / step;
            kmin = std::min(kmin, k), kmax = std::max(kmax, k);
        }
        if (!(kmax - kmin < kMaxPatternLines)) return false;
        double period = 0;
        for (double v : line.dashes) period += std::fabs(v);
        const bool dashed = !line.dashes.empty() && period > 1e-12;
        for (double k = std::ceil(kmin); k <= kmax; k += 1) {
            canvas_.work(edges.size() / 16 + 1);
            // Line k through o in direction d; crossings by the half-open rule, so that a vertex
            // on the line counts once.
            const P o = base + off * k;
            const double level = o.x * nrm.x + o.y * nrm.y;
            cuts.clear();
            for (const auto& ed : edges) {
                const double va = ed.a.x * nrm.x + ed.a.y * nrm.y - level;
                const double vb = ed.b.x * nrm.x + ed.b.y * nrm.y - level;
                if ((va > 0) == (vb > 0)) continue;
                const double t = va / (va - vb);
                const P x = ed.a + (ed.b - ed.a) * t;
                cuts.push_back((x.x - o.x) * d.x + (x.y - o.y) * d.y);
            }
            std::sort(cuts.begin(), cuts.end());
            for (std::size_t c = 0; c + 1 < cuts.size(); c += 2) {
                const double u0 = cuts[c], u1 = cuts[c + 1];
                if (!dashed) {
                    pieces.push_back({o + d * u0, o + d * u1});
                    continue;
                }
                // Dashes start at the line's own origin o, which the offset already moved along.
                double u = std::floor(u0 / period) * period;
                std::size_t di = 0;
                while (u < u1) {
                    const double len = line.dashes[di];
                    const double next = u + std::fabs(len);
                    if (len >= 0) {
                        const double a = std::max(u, u0), b = std::min(len == 0 ? u : next, u1);
                        if (len > 0 ? b > a : (u >= u0 && u <= u1)) pieces.push_back({o + d * a, o + d * b});
                    }
                    if (++dash_steps > kMaxDashSteps) return false;
                    u = next;
                    di = (di + 1) % line.dashes.size();
                }
            }
        }
    }
    canvas_.use(stroke_style(e, ctx));
    for (const auto& p : pieces) {
        canvas_.move_to(ctx.m.apply(p.a));
        canvas_.line_to(ctx.m.apply(p.b));
    }
    return true;
}

void Renderer::draw(const Entity& e, const Hatch& h, const Context& ctx) {
    if (h.paths.empty()) return;
    if (h.solid_fill) {
        canvas_.use(fill_style(e, ctx, false, true), true);
    } else {
        if (draw_pattern(e, h, ctx)) return;
        // Unknown or too dense a pattern: its boundary shows where it lies.
        canvas_.use(stroke_style(e, ctx));
    }
    for (const auto& p : h.paths) vertices_path(p.vertices, true, ctx.m);
}

}  // namespace dxf::svg::detail
