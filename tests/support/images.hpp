#pragma once
// Pictures for upload tests: small images written by libvips, PNG chunks with their CRC, and a
// decompression bomb.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace tavrin::test {

struct Img {
    VipsImage* im = nullptr;
    ~Img() {
        if (im) g_object_unref(im);
    }
};

// A w x h picture, red all over (opaque where it has alpha), saved by libvips in the given format.
inline std::string make_image(const char* suffix, int w, int h, int bands = 3, VipsInterpretation type = VIPS_INTERPRETATION_sRGB) {
    EXPECT_EQ(VIPS_INIT("tavrin_tests"), 0);
    std::vector<uint8_t> px(size_t(w) * h * bands, 0);
    for (size_t i = 0; i < px.size(); i += bands) {
        px[i] = 255;
        if (bands == 4) px[i + 3] = 255;
    }
    Img a;
    a.im = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
    a.im->Type = type;
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(a.im, suffix, &buf, &len, nullptr), 0) << vips_error_buffer();
    std::string out(static_cast<char*>(buf), len);
    g_free(buf);
    return out;
}

struct Decoded {
    int width = 0, height = 0, bands = 0;
    std::vector<double> first_pixel;
};

inline Decoded decode_png(const std::string& png) {
    Decoded d;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Img a;
    a.im = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
    if (!a.im) return d;
    d.width = a.im->Xsize, d.height = a.im->Ysize, d.bands = a.im->Bands;
    double* v = nullptr;
    int n = 0;
    if (vips_getpoint(a.im, &v, &n, 0, 0, nullptr) == 0) {
        d.first_pixel.assign(v, v + n);
        g_free(v);
    }
    return d;
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    // CRC-32 of type + data, as every PNG chunk carries it.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : type + data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    return be32(uint32_t(data.size())) + type + data + be32(crc);
}

// A file of a few dozen bytes whose header claims 100000 x 100000 RGB pixels.
inline std::string decompression_bomb() {
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

}  // namespace tavrin::test
