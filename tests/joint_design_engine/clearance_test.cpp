// Every text of every joint drawing stands clear: no outline, centre line, dimension line,
// extension line, arrow or leader crosses it, and no two texts overlap. Text boxes come from the
// font the SVG draws with (its advance widths, cap height as the text height), lines from the
// generated DXF entities, at three plate thicknesses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxf/model/document.hpp"
#include "dxf/render/font.hpp"
#include "joint_design_engine/engine.hpp"

namespace tavrin::joint {
namespace {

struct Seg {
    dxf::Vec2 a, b;
    std::string what;
};
struct Box {
    double x0, y0, x1, y1;
    std::string what;
};

constexpr double kPi = 3.14159265358979323846;

void arc_segs(std::vector<Seg>& out, dxf::Vec2 c, double r, double a0, double sweep, const std::string& what) {
    const int n = std::max(8, static_cast<int>(std::abs(sweep) / (kPi / 180)));
    for (int i = 0; i < n; ++i) {
        const double s = a0 + sweep * i / n, e = a0 + sweep * (i + 1) / n;
        out.push_back({{c.x + r * std::cos(s), c.y + r * std::sin(s)}, {c.x + r * std::cos(e), c.y + r * std::sin(e)}, what});
    }
}

// A bulged polyline edge as an arc through its two ends.
void bulge_segs(std::vector<Seg>& out, dxf::Vec2 p, dxf::Vec2 q, double bulge, const std::string& what) {
    if (std::abs(bulge) < 1e-12) {
        out.push_back({p, q, what});
        return;
    }
    const double theta = 4 * std::atan(bulge);
    const double dx = q.x - p.x, dy = q.y - p.y, chord = std::hypot(dx, dy);
    // The centre lies left of p -> q for a counter-clockwise arc under half a turn.
    const double k = (chord / 2) / std::tan(theta / 2) / chord;
    const dxf::Vec2 c{(p.x + q.x) / 2 - dy * k, (p.y + q.y) / 2 + dx * k};
    arc_segs(out, c, std::hypot(p.x - c.x, p.y - c.y), std::atan2(p.y - c.y, p.x - c.x), theta, what);
}

class Drawing {
public:
    explicit Drawing(const dxf::Document& doc) : doc_(doc) {
        font_ = dxf::font::FontManager::instance().find("DejaVuSans.ttf");
        walk(doc.modelspace(), "model space");
    }
    std::vector<Seg> segs;
    std::vector<Box> texts;
    struct Dim {
        std::size_t seg_begin, seg_end, text;
    };
    std::vector<Dim> dims;

private:
    double width(const std::string& text, double h) const {
        return font_->text_width(dxf::font::utf8_to_u32(text)) * h / font_->cap_height();
    }

    void walk(const dxf::Layout& layout, const std::string& where) {
        for (const auto& e : layout) {
            const std::string what = where + "/" + e.layer;
            if (const auto* l = e.get<dxf::Line>()) {
                segs.push_back({l->start, l->end, what + " line"});
            } else if (const auto* a = e.get<dxf::Arc>()) {
                double sweep = std::fmod(a->end_angle - a->start_angle, 360.0);
                if (sweep <= 0) sweep += 360.0;
                arc_segs(segs, a->center, a->radius, a->start_angle * kPi / 180, sweep * kPi / 180, what + " arc");
            } else if (const auto* pl = e.get<dxf::LwPolyline>()) {
                const auto& v = pl->points;
                const std::size_t n = pl->closed ? v.size() : v.size() - 1;
                for (std::size_t i = 0; i < n; ++i)
                    bulge_segs(segs, {v[i].x, v[i].y}, {v[(i + 1) % v.size()].x, v[(i + 1) % v.size()].y}, v[i].bulge,
                               what + " outline");
            } else if (const auto* s = e.get<dxf::Solid>()) {
                const auto* k = s->corners;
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
                const int a = static_cast<int>(m->attachment), row = (a - 1) / 3, col = (a - 1) % 3;
                const double x0 = m->insert.x - (col == 0 ? 0 : (col == 1 ? w / 2 : w));
                const double y1 = m->insert.y + (row == 0 ? 0 : (row == 1 ? h / 2 : h));
                texts.push_back({x0, y1 - h, x0 + w, y1, fmt::format("{} text \"{}\"", what, m->text)});
            } else if (const auto* d = e.get<dxf::Dimension>()) {
                std::string value;
                for (const auto& m : doc_.block(d->block))
                    if (const auto* mt = m.get<dxf::MText>()) value = mt->text;
                const std::size_t seg0 = segs.size(), text0 = texts.size();
                walk(doc_.block(d->block), fmt::format("{} dimension \"{}\"", where, value));
                dims.push_back({seg0, segs.size(), text0});
            } else if (const auto* ins = e.get<dxf::Insert>()) {
                ASSERT_EQ(ins->insert, (dxf::Vec2{0, 0}));
                walk(doc_.block(ins->block), ins->block);
            }
        }
    }

    const dxf::Document& doc_;
    std::shared_ptr<const dxf::font::Font> font_;
};

// A segment meets a box when an end lies inside or it crosses one of the four sides.
bool crosses(const Box& b, const Seg& s) {
    auto inside = [&](dxf::Vec2 p) { return p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1; };
    if (inside(s.a) || inside(s.b)) return true;
    auto side = [](dxf::Vec2 a, dxf::Vec2 c, dxf::Vec2 p) { return (c.x - a.x) * (p.y - a.y) - (c.y - a.y) * (p.x - a.x); };
    const dxf::Vec2 k[4] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    for (int i = 0; i < 4; ++i) {
        const dxf::Vec2 p = k[i], q = k[(i + 1) % 4];
        if (side(s.a, s.b, p) * side(s.a, s.b, q) <= 0 && side(p, q, s.a) * side(p, q, s.b) <= 0) return true;
    }
    return false;
}

// Distance from a box to a segment (0 when they touch), sampled finely enough for a check.
double distance(const Box& b, const Seg& s) {
    double best = 1e300;
    for (int i = 0; i <= 64; ++i) {
        const double x = s.a.x + (s.b.x - s.a.x) * i / 64, y = s.a.y + (s.b.y - s.a.y) * i / 64;
        const double dx = std::max({b.x0 - x, 0.0, x - b.x1}), dy = std::max({b.y0 - y, 0.0, y - b.y1});
        best = std::min(best, std::hypot(dx, dy));
    }
    return best;
}

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

TEST(JointDrawingClearance, EveryTextIsClearOfEveryLineAndText) {
    ASSERT_GT(dxf::font::FontManager::instance().scan(TAVRIN_BINARY_DIR "/fonts"), 0u);
    std::vector<std::string> faults;
    int drawings = 0, texts = 0;
    for (DesignType type : {DesignType::BUTT_WELD, DesignType::FILLET_WELD, DesignType::CORNER_WELD,
                            DesignType::OVERLAP_WELD, DesignType::FLANGED_WELD}) {
        for (const auto& [c1, c2] : create_design(type)->possible_combinations()) {
            for (double thickness : {3.0, 10.0, 40.0}) {
                ParamMap params;
                params.set("thickness", thickness);
                if (type != DesignType::CORNER_WELD) params.set("gap", 2.0);
                if (type == DesignType::FILLET_WELD) {
                    params.set("a_size_l", 5.0);
                    params.set("a_size_r", 4.5);
                }
                const std::string name =
                    fmt::format("{} {}+{} t={}", to_string(type), to_string(c1), to_string(c2), thickness);
                const dxf::Document doc = generate_joint_dxf_doc(type, c1, c2, params);
                const Drawing d(doc);
                ++drawings;
                texts += static_cast<int>(d.texts.size());
                // A dimension text stands beside its own dimension line, not away from it.
                for (const auto& dim : d.dims) {
                    ASSERT_LT(dim.text, d.texts.size()) << name;
                    const Box& t = d.texts[dim.text];
                    double nearest = 1e300;
                    for (std::size_t k = dim.seg_begin; k < dim.seg_end; ++k) nearest = std::min(nearest, distance(t, d.segs[k]));
                    if (nearest > t.y1 - t.y0)
                        faults.push_back(fmt::format("{}: {} stands {:.2f} from its lines", name, t.what, nearest));
                }
                for (std::size_t i = 0; i < d.texts.size(); ++i) {
                    // A hair's breadth of contact is no collision.
                    const double eps = 0.01 * (d.texts[i].y1 - d.texts[i].y0);
                    const Box b{d.texts[i].x0 + eps, d.texts[i].y0 + eps, d.texts[i].x1 - eps, d.texts[i].y1 - eps, ""};
                    for (const auto& s : d.segs)
                        if (crosses(b, s)) faults.push_back(fmt::format("{}: {} struck by {}", name, d.texts[i].what, s.what));
                    for (std::size_t j = i + 1; j < d.texts.size(); ++j)
                        if (overlap(b, d.texts[j]))
                            faults.push_back(fmt::format("{}: {} covers {}", name, d.texts[i].what, d.texts[j].what));
                }
            }
        }
    }
    EXPECT_EQ(drawings, 19 * 3);
    EXPECT_GT(texts, drawings * 3);
    std::string list;
    for (std::size_t i = 0; i < faults.size() && i < 40; ++i) list += faults[i] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " collisions, the first:\n" << list;
}

}  // namespace
}  // namespace tavrin::joint
