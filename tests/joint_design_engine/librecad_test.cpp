// LibreCAD's dxf2pdf prints our joint DXF files with the dimension texts where the SVG has
// them. LibreCAD draws texts with its own stroke fonts, so its PDF holds no text to extract:
// the check looks at the printed page instead. Four corner marks frame each drawing, which
// fixes where drawing coordinates land on the page; every dimension text's box must carry ink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drawing_geometry.hpp"
#include "joint_design_engine/engine.hpp"

namespace tavrin::joint {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& tool) {
    return std::system(fmt::format("command -v {} > /dev/null 2>&1", tool).c_str()) == 0;
}

struct Gray {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool dark(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && px[y * w + x] < 128; }
};

// Binary PGM as pdftoppm -gray writes it.
Gray read_pgm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Gray g;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    g.px.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P5" || maxval != 255 || g.px.size() < static_cast<std::size_t>(g.w) * g.h) return {};
    return g;
}

TEST(JointLibreCad, Dxf2PdfPrintsTheDimensionTextsWhereTheSvgHasThem) {
    if (!on_path("librecad") || !on_path("pdftoppm"))
        GTEST_SKIP() << "LibreCAD (librecad dxf2pdf) or pdftoppm is not installed";
    ASSERT_GT(dxf::font::FontManager::instance().scan(TAVRIN_BINARY_DIR "/fonts"), 0u);
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavrin_librecad_{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);

    struct Case {
        std::string name;
        testing::Drawing drawing;
        testing::Box frame;
    };
    std::vector<Case> cases;
    for (DesignType type : {DesignType::BUTT_WELD, DesignType::FILLET_WELD, DesignType::CORNER_WELD,
                            DesignType::OVERLAP_WELD, DesignType::FLANGED_WELD}) {
        for (const auto& [c1, c2] : create_design(type)->possible_combinations()) {
            ParamMap params;
            params.set("thickness", 10.0);
            if (type != DesignType::CORNER_WELD) params.set("gap", 2.0);
            dxf::Document doc = generate_joint_dxf_doc(type, c1, c2, params);
            testing::Drawing d(doc);
            // A square frame around everything drawn, marked by short strokes at its corners.
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            auto grow = [&](double x, double y) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            };
            for (const auto& s : d.segs) grow(s.a.x, s.a.y), grow(s.b.x, s.b.y);
            for (const auto& t : d.texts) grow(t.x0, t.y0), grow(t.x1, t.y1);
            const double side = std::max(x1 - x0, y1 - y0) * 1.1, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
            const testing::Box frame{cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2, ""};
            const double tick = side * 0.02;
            for (auto [x, y, dx, dy] : {std::tuple{frame.x0, frame.y0, 1, 1}, {frame.x1, frame.y0, -1, 1},
                                        {frame.x0, frame.y1, 1, -1}, {frame.x1, frame.y1, -1, -1}}) {
                doc.modelspace().add_line({x, y}, {x + dx * tick, y});
                doc.modelspace().add_line({x, y}, {x, y + dy * tick});
            }
            const std::string name = fmt::format("{}_{}_{}", to_string(type), to_string(c1), to_string(c2));
            std::ofstream(dir / (name + ".dxf")) << doc.to_dxf_string();
            cases.push_back({name, std::move(d), frame});
        }
    }

    const std::string run = fmt::format(
        "cd '{}' && QT_QPA_PLATFORM=offscreen timeout 120 librecad dxf2pdf -a *.dxf > librecad.log 2>&1", dir.string());
    ASSERT_EQ(std::system(run.c_str()), 0) << "librecad dxf2pdf failed, see " << (dir / "librecad.log");

    int checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = dir / (c.name + ".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        ASSERT_EQ(std::system(fmt::format("pdftoppm -r 100 -gray -singlefile '{}' '{}'", pdf.string(),
                                          (dir / c.name).string())
                                  .c_str()),
                  0);
        const Gray page = read_pgm(dir / (c.name + ".pgm"));
        ASSERT_GT(page.w, 0);
        // The corner marks are the outermost ink: they give the frame's place on the page.
        int bx0 = page.w, by0 = page.h, bx1 = -1, by1 = -1;
        for (int y = 0; y < page.h; ++y)
            for (int x = 0; x < page.w; ++x)
                if (page.dark(x, y)) bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
        ASSERT_GT(bx1, bx0);
        const double sx = (bx1 - bx0) / (c.frame.x1 - c.frame.x0), sy = (by1 - by0) / (c.frame.y1 - c.frame.y0);
        EXPECT_NEAR(sx, sy, 0.02 * sx) << "the frame is square on paper";

        for (const auto& dim : c.drawing.dims) {
            // LibreCAD 2.2 draws no three-point angular dimensions and sets radius texts along
            // their leader by its own rule; the texts of the other kinds are checked.
            if (dim.kind != dxf::DimensionKind::Aligned) continue;
            const testing::Box& t = c.drawing.texts[dim.text];
            const int px0 = static_cast<int>(bx0 + (t.x0 - c.frame.x0) * sx);
            const int px1 = static_cast<int>(bx0 + (t.x1 - c.frame.x0) * sx);
            const int py0 = static_cast<int>(by1 - (t.y1 - c.frame.y0) * sy);
            const int py1 = static_cast<int>(by1 - (t.y0 - c.frame.y0) * sy);
            int ink = 0, all = 0;
            for (int y = py0; y <= py1; ++y)
                for (int x = px0; x <= px1; ++x, ++all) ink += page.dark(x, y) ? 1 : 0;
            ++checked;
            EXPECT_GT(ink, all / 20) << t.what << ": no print in its box (" << px0 << "," << py0 << ")-(" << px1 << ","
                                     << py1 << ")";
        }
    }
    EXPECT_GT(checked, 40);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::joint
