// libFuzzer target for DXF import: the reader (strict, then recovering as the sketch import
// does) and the SVG renderer over model space and paper space. The first byte holds flags:
// bit 0 reads the rest as Latin-1, bit 1 renders onto an A4 page, bit 2 renders paper space too.
// Failures must be the library's own DxfError (limits and broken structure); anything else,
// every sanitizer report and every input slower than the timeout is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dxf/io/reader.hpp"
#include "dxf/render/font.hpp"
#include "dxf/render/svg.hpp"

namespace {

dxf::Document import(std::string_view bytes, bool latin1) {
    try {
        if (!latin1 && dxf::is_valid_utf8(bytes)) return dxf::read(bytes);
        return dxf::read(dxf::latin1_to_utf8(bytes));
    } catch (const dxf::StructureError&) {
        return dxf::read_recover(bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dxf::font::FontManager::instance().register_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        dxf::Document doc = import(bytes, flags & 1);
        dxf::svg::RenderOptions options;
        if (flags & 2) {
            options.page_width = 297;
            options.page_height = 210;
        }
        std::string svg = dxf::svg::render_modelspace(doc, options);
        if (svg.empty()) __builtin_trap();
        if (flags & 4) svg = dxf::svg::render_layout(doc, doc.paperspace(), options);
    } catch (const dxf::DxfError&) {
    }
    return 0;
}
