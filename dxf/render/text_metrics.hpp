#pragma once
// Advance widths of the bundled sans-serif font (DejaVu Sans) for measuring texts before they
// are drawn: dimension texts are placed from these widths, and the SVG draws them with that font,
// so a text placed clear of its neighbours stays clear in the picture. Heights are cap heights,
// as in DXF.
#include <cstdint>
#include <string_view>

namespace dxf::metrics {

inline constexpr double kCapHeightEm = 0.729;

// Advance of one code point in em units; characters outside the table get a wide letter's width.
inline double advance_em(char32_t cp) {
    static constexpr double kAscii[95] = {
        0.3179, 0.4009, 0.4600, 0.8379, 0.6362, 0.9502, 0.7798, 0.2749, 0.3901, 0.3901, 0.5000, 0.8379,
        0.3179, 0.3608, 0.3179, 0.3369, 0.6362, 0.6362, 0.6362, 0.6362, 0.6362, 0.6362, 0.6362, 0.6362,
        0.6362, 0.6362, 0.3369, 0.3369, 0.8379, 0.8379, 0.8379, 0.5308, 1.0000, 0.6841, 0.6860, 0.6982,
        0.7700, 0.6318, 0.5752, 0.7749, 0.7520, 0.2949, 0.2949, 0.6558, 0.5571, 0.8628, 0.7480, 0.7871,
        0.6030, 0.7871, 0.6948, 0.6348, 0.6108, 0.7319, 0.6841, 0.9888, 0.6851, 0.6108, 0.6851, 0.3901,
        0.3369, 0.3901, 0.8379, 0.5000, 0.5000, 0.6128, 0.6348, 0.5498, 0.6348, 0.6152, 0.3521, 0.6348,
        0.6338, 0.2778, 0.2778, 0.5791, 0.2778, 0.9741, 0.6338, 0.6118, 0.6348, 0.6348, 0.4111, 0.5210,
        0.3921, 0.6338, 0.5918, 0.8179, 0.5918, 0.5918, 0.5249, 0.6362, 0.3369, 0.6362, 0.8379};
    if (cp >= 32 && cp < 127) return kAscii[cp - 32];
    switch (cp) {
        case 0xB0: return 0.5;     // degree sign
        case 0xB1: return 0.8379;  // plus-minus
        case 0x2013: return 0.5;   // en dash
        default: return 0.8;
    }
}

// Width of a UTF-8 text drawn with cap height `height`.
inline double text_width(std::string_view utf8, double height) {
    double em = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        em += advance_em(cp);
    }
    return em * height / kCapHeightEm;
}

}  // namespace dxf::metrics
