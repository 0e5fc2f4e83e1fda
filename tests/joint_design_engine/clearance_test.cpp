// Every text of every joint drawing stands clear: no outline, centre line, dimension line,
// extension line, arrow or leader crosses it, and no two texts overlap. Text boxes come from the
// font the SVG draws with (its advance widths, cap height as the text height), lines from the
// generated DXF entities, at three plate thicknesses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "drawing_geometry.hpp"
#include "joint_design_engine/engine.hpp"

namespace tavrin::joint {
namespace {

using testing::Box;
using testing::Drawing;
using testing::Seg;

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
