// Import and render time of hostile DXF drawings (each under the size limit); every case must
// finish within 2 s. Prints one line per case and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "dxf/io/reader.hpp"
#include "dxf/render/font.hpp"
#include "dxf/render/svg.hpp"
#include "tests/dxf/hostile_dxf.hpp"

int main() {
    dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    int slow = 0;
    for (const auto& c : dxf_hostile::all_cases()) {
        const auto t0 = std::chrono::steady_clock::now();
        const char* outcome = "rendered";
        std::size_t svg_bytes = 0;
        try {
            dxf::Document doc = dxf::read_recover(c.dxf);
            svg_bytes = dxf::svg::render_modelspace(doc).size();
        } catch (const dxf::LimitError&) {
            outcome = "limit";
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 2.0) ++slow;
        std::printf("%-24s %8.3f s  %-8s input %6.2f MiB  svg %8zu bytes\n", c.name.c_str(), s, outcome,
                    static_cast<double>(c.dxf.size()) / (1 << 20), svg_bytes);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return slow == 0 ? 0 : 1;
}
