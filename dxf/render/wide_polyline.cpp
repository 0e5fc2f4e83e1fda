// Polylines with widths (constant, or tapering from vertex to vertex) drawn filled, as CAD
// programs show them: each segment an outline of its width, mitred at straight joins.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>

namespace dxf::svg::detail {

namespace {

struct Station {
    P p;
    double width;
};

// The segment from v[i] to its successor as points with widths, arcs in steps of 10 degrees.
std::vector<Station> segment_stations(const PolyVertex& a, const PolyVertex& b, double w0, double w1) {
    const P p{a.x, a.y}, q{b.x, b.y};
    BulgeArc arc;
    if (!bulge_arc(p, q, a.bulge, arc)) return {{p, w0}, {q, w1}};
    const int n = arc_pieces(arc.sweep);
    std::vector<Station> out;
    for (int k = 0; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, ang = arc.start + arc.sweep * t;
        const P at = k == 0 ? p : (k == n ? q : P{arc.center.x + arc.radius * std::cos(ang), arc.center.y + arc.radius * std::sin(ang)});
        out.push_back({at, w0 + (w1 - w0) * t});
    }
    return out;
}

P unit_normal(P a, P b) {
    const P d = b - a;
    const double l = len(d);
    return l > 0 ? P{-d.y / l, d.x / l} : P{0, 0};
}

}  // namespace

bool Renderer::wide_path(const Entity& e, const std::vector<PolyVertex>& v, bool closed, double const_width,
                         const Context& ctx) {
    if (v.size() < 2) return false;
    bool any = false;
    for (const auto& pv : v) any = any || pv.start_width > 0 || pv.end_width > 0;
    if (!any && !(const_width > 0)) return false;
    canvas_.use(fill_style(e, ctx, false));
    const std::size_t segments = closed ? v.size() : v.size() - 1;
    canvas_.work(segments);
    // Every piece as its own outline wound the same way, so that overlaps add up under the
    // non-zero fill rule instead of cancelling.
    auto polygon = [&](std::initializer_list<P> local) {
        std::vector<P> pts;
        for (const P& p : local) pts.push_back(ctx.m.apply(p));
        double area = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const P& a = pts[i];
            const P& b = pts[(i + 1) % pts.size()];
            area += a.x * b.y - b.x * a.y;
        }
        if (area < 0) std::reverse(pts.begin(), pts.end());
        canvas_.move_to(pts[0]);
        for (std::size_t i = 1; i < pts.size(); ++i) canvas_.line_to(pts[i]);
        canvas_.close();
    };
    P prev_dir{0, 0}, prev_end{0, 0};
    double prev_width = 0;
    bool have_prev = false;
    for (std::size_t i = 0; i < segments; ++i) {
        const PolyVertex& a = v[i];
        const PolyVertex& b = v[(i + 1) % v.size()];
        double w0 = a.start_width, w1 = a.end_width;
        if (w0 <= 0 && w1 <= 0) w0 = w1 = std::max(const_width, 0.0);
        const std::vector<Station> st = segment_stations(a, b, w0, w1);
        for (std::size_t k = 0; k + 1 < st.size(); ++k) {
            const P n = unit_normal(st[k].p, st[k + 1].p);
            const double h0 = st[k].width / 2, h1 = st[k + 1].width / 2;
            if (h0 <= 0 && h1 <= 0) continue;
            // Fill the wedge between this piece and the previous one at a shared corner.
            if (have_prev && h0 > 0 && std::fabs(prev_width - h0) < 1e-9 && len(prev_end - st[k].p) < 1e-9) {
                const P c = st[k].p;
                const double cross = prev_dir.x * n.y - prev_dir.y * n.x;  // sin of the turn
                if (std::fabs(cross) > 1e-9) {
                    // The outer side of the turn: mitre up to four half widths, bevel beyond.
                    const double side = cross > 0 ? -1.0 : 1.0;
                    const P o1 = c + prev_dir * (side * h0), o2 = c + n * (side * h0);
                    const P bis = (prev_dir + n);
                    const double bl = len(bis);
                    const double cos_half = bl / 2;
                    if (bl > 1e-9 && h0 / cos_half <= 4 * h0) {
                        const P mitre = c + bis * (side * h0 / cos_half / bl);
                        polygon({c, o1, mitre, o2});
                    } else {
                        polygon({c, o1, o2});
                    }
                }
            }
            polygon({st[k].p + n * h0, st[k + 1].p + n * h1, st[k + 1].p - n * h1, st[k].p - n * h0});
            prev_dir = n;
            prev_end = st[k + 1].p;
            prev_width = h1;
            have_prev = true;
        }
    }
    return true;
}

}  // namespace dxf::svg::detail
