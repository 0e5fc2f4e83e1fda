// The lines and text boxes of a generated joint drawing, read from its DXF entities the way a
// viewer sees them: text boxes from the font the SVG draws with (advance widths, cap height as
// the text height), lines from outlines, centre lines, dimension graphics and leaders.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "dxf/model/document.hpp"
#include "dxf/render/font.hpp"

namespace tavrin::joint::testing {

// what names the source of the piece, such as "model space/Geometry line".
struct Seg {
    dxf::Vec2 a, b;
    std::string what;
};
struct Box {
    double x0, y0, x1, y1;
    std::string what;
};

inline constexpr double kPi = 3.14159265358979323846;

// Angles are in radians and sweep is signed, so a negative one runs clockwise. There is about one
// chord per degree and never fewer than 8: a 3° arc still gets 8. Each chord ends where the next
// begins, which leaves no gaps.
inline void arc_segs(std::vector<Seg>& out, dxf::Vec2 c, double r, double a0, double sweep, const std::string& what) {
    const int n = std::max(8, static_cast<int>(std::abs(sweep) / (kPi / 180)));
    for (int i = 0; i < n; ++i) {
        const double s = a0 + sweep * i / n, e = a0 + sweep * (i + 1) / n;
        out.push_back({{c.x + r * std::cos(s), c.y + r * std::sin(s)}, {c.x + r * std::cos(e), c.y + r * std::sin(e)}, what});
    }
}

// A bulged polyline edge as an arc through its two ends.
inline void bulge_segs(std::vector<Seg>& out, dxf::Vec2 p, dxf::Vec2 q, double bulge, const std::string& what) {
    // A straight edge must not reach the division by tan(theta / 2) further down.
    if (std::abs(bulge) < 1e-12) {
        out.push_back({p, q, what});
        return;
    }
    // The bulge is the tangent of a quarter of the included angle. For p = (0, 0), q = (2, 0) and
    // bulge 0.4142, theta is 90°, k is 0.5 and the centre is (1, 1). A negative bulge flips k, and
    // the centre moves to the right.
    const double theta = 4 * std::atan(bulge);
    const double dx = q.x - p.x, dy = q.y - p.y, chord = std::hypot(dx, dy);
    // The centre lies left of p -> q for a counter-clockwise arc under half a turn.
    const double k = (chord / 2) / std::tan(theta / 2) / chord;
    const dxf::Vec2 c{(p.x + q.x) / 2 - dy * k, (p.y + q.y) / 2 + dx * k};
    arc_segs(out, c, std::hypot(p.x - c.x, p.y - c.y), std::atan2(p.y - c.y, p.x - c.x), theta, what);
}

// The constructor does all the reading; afterwards segs, texts and dims are copies. The font has
// to be set before walk(), which measures texts with it.
class Drawing {
public:
    explicit Drawing(const dxf::Document& doc) : doc_(doc) {
        font_ = dxf::font::FontManager::instance().find("DejaVuSans.ttf");
        walk(doc.modelspace(), "model space");
    }
    std::vector<Seg> segs;
    std::vector<Box> texts;
    // The dimension's lines are segs[seg_begin] up to, but not including, segs[seg_end]. text is
    // the index its first text box gets in texts.
    struct Dim {
        std::size_t seg_begin, seg_end, text;
        dxf::DimensionKind kind;
    };
    std::vector<Dim> dims;

private:
    double width(const std::string& text, double h) const {
        return font_->text_width(dxf::font::utf8_to_u32(text)) * h / font_->cap_height();
    }

    // Recurses into the blocks of dimensions and inserts. A failed ASSERT leaves only the current
    // call, so the caller goes on with its next entity.
    void walk(const dxf::Layout& layout, const std::string& where) {
        for (const auto& e : layout) {
            const std::string what = where + "/" + e.layer;
            if (const auto* l = e.get<dxf::Line>()) {
                segs.push_back({l->start, l->end, what + " line"});
            } else if (const auto* a = e.get<dxf::Arc>()) {
                // DXF arcs run counter-clockwise, so 270° to 45° gives -225 and then 135. Equal
                // angles count as a full circle.
                double sweep = std::fmod(a->end_angle - a->start_angle, 360.0);
                if (sweep <= 0) sweep += 360.0;
                arc_segs(segs, a->center, a->radius, a->start_angle * kPi / 180, sweep * kPi / 180, what + " arc");
            } else if (const auto* pl = e.get<dxf::LwPolyline>()) {
                const auto& v = pl->points;
                // A closed polyline has one more edge, from the last vertex back to the first; the
                // modulo below provides it. The bulge belongs to the vertex where an edge starts.
                const std::size_t n = pl->closed ? v.size() : v.size() - 1;
                for (std::size_t i = 0; i < n; ++i)
                    bulge_segs(segs, {v[i].x, v[i].y}, {v[(i + 1) % v.size()].x, v[(i + 1) % v.size()].y}, v[i].bulge,
                               what + " outline");
            } else if (const auto* s = e.get<dxf::Solid>()) {
                const auto* k = s->corners;
                // A SOLID stores its last two corners crosswise, so the outline runs 0, 1, 3, 2.
                for (auto [i, j] : {std::pair{0, 1}, {1, 3}, {3, 2}, {2, 0}}) segs.push_back({k[i], k[j], what + " arrow"});
            } else if (const auto* ld = e.get<dxf::Leader>()) {
                for (std::size_t i = 1; i < ld->vertices.size(); ++i)
                    segs.push_back({ld->vertices[i - 1], ld->vertices[i], what + " leader"});
            } else if (const auto* t = e.get<dxf::Text>()) {
                ASSERT_EQ(t->rotation, 0.0);
                const double w = width(t->text, t->height);
                ASSERT_EQ(t->halign, 1);  // labels are centred on their point
                ASSERT_EQ(t->valign, 2);
                texts.push_back({t->align_point.x - w / 2, t->align_point.y - t->height / 2, t->align_point.x + w / 2,
                                 t->align_point.y + t->height / 2, fmt::format("{} text \"{}\"", what, t->text)});
            } else if (const auto* m = e.get<dxf::MText>()) {
                ASSERT_EQ(m->rotation, 0.0);
                const double h = m->char_height, w = width(m->text, h);
                // Attachment counts 1 to 9 row by row from the top left. For example, 3 gives row
                // 0 and column 2: the text hangs below its point and ends there on the right.
                const int a = static_cast<int>(m->attachment), row = (a - 1) / 3, col = (a - 1) % 3;
                const double x0 = m->insert.x - (col == 0 ? 0 : (col == 1 ? w / 2 : w));
                const double y1 = m->insert.y + (row == 0 ? 0 : (row == 1 ? h / 2 : h));
                texts.push_back({x0, y1 - h, x0 + w, y1, fmt::format("{} text \"{}\"", what, m->text)});
            } else if (const auto* d = e.get<dxf::Dimension>()) {
                std::string value;
                for (const auto& m : doc_.block(d->block))
                    if (const auto* mt = m.get<dxf::MText>()) value = mt->text;
                // Sizes are taken before the block is walked, so they mark where its lines and
                // texts begin.
                const std::size_t seg0 = segs.size(), text0 = texts.size();
                walk(doc_.block(d->block), fmt::format("{} dimension \"{}\"", where, value));
                dims.push_back({seg0, segs.size(), text0, d->kind});
            } else if (const auto* ins = e.get<dxf::Insert>()) {
                // Block coordinates are used unshifted, which holds only for inserts at the
                // origin.
                ASSERT_EQ(ins->insert, (dxf::Vec2{0, 0}));
                walk(doc_.block(ins->block), ins->block);
            }
        }
    }

    const dxf::Document& doc_;
    std::shared_ptr<const dxf::font::Font> font_;
};

}  // namespace tavrin::joint::testing
