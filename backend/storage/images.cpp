/*
 * Turns an uploaded picture held in memory into PNG bytes. The entry point checks the byte count,
 * sets up libvips and branches on the first two bytes: "BM" goes to the decoder written here,
 * which returns finished pixels, and other input goes to libvips, which has read only a header so
 * far. Both paths hand back an owned VipsImage, so the same size and pixel format checks and the
 * same encoder serve both. Failures after the byte count check end in one helper that throws a 400
 * with the caller's wording.
 */
#include "backend/storage/images.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <vips/vips.h>

#include "backend/http/errors.hpp"

namespace tavrin::storage {

namespace {

// libvips once per process, with the loaders that are not meant for untrusted input blocked.
void init_vips() {
    // If the lambda throws, call_once leaves the flag unset, so the next upload tries the
    // initialisation again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tavrin") != 0) throw std::runtime_error("libvips could not be initialised");
        // Must follow VIPS_INIT, because the block is applied to loader classes that exist only
        // once libvips has registered them.
        vips_block_untrusted_set(TRUE);
        // Loads from memory are never reused: a later upload may sit at the same address.
        vips_cache_set_max(0);
    });
}

struct ImageDeleter {
    void operator()(VipsImage* im) const { g_object_unref(im); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageDeleter>;

// libvips appends its messages to one process-wide buffer, so it is emptied here; otherwise the
// text of refused uploads would pile up. Being noreturn, it lets callers go on as if the tested
// condition held.
[[noreturn]] void refuse(const std::string& detail) {
    vips_error_clear();
    throw http::HttpError(400, detail);
}

// ---- BMP ----------------------------------------------------------------------------------
// libvips reads BMP only through ImageMagick, which is blocked for untrusted input; the
// uncompressed and bit-field forms are decoded here, with every offset checked.

uint32_t le32(const std::string& b, size_t at) {
    // Each byte passes through uint8_t because char may be signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the higher bytes. Callers check beforehand that at + 3 lies inside the
    // string.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Value of a channel under a bit mask, scaled to 0..255.
uint8_t masked(uint32_t px, uint32_t mask) {
    // Without this return the loop below would look for a set bit that does not exist.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t m = mask >> shift;
    uint32_t v = (px & mask) >> shift;
    // Adding m / 2 rounds to nearest. With mask 0x7C00 the shift is 10 and m is 31, so a channel
    // value of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
    return static_cast<uint8_t>((v * 255 + m / 2) / m);
}

ImagePtr decode_bmp(const std::string& b, const ImageLimits& lim) {
    // 26 bytes are the 14-byte file header plus the 12-byte core header, which covers the fixed
    // reads up to the core header's last field.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') refuse(lim.unsupported);
    uint32_t data_offset = le32(b, 10);
    uint32_t header_size = le32(b, 14);
    // 64 bits wide, so that negating the smallest 32-bit height further down cannot overflow.
    int64_t width, height;
    uint16_t bpp;
    uint32_t compression = 0, colors_used = 0;
    uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
    size_t palette_at;
    size_t palette_entry = 4;
    if (header_size == 12) {  // OS/2 core header
        width = le16(b, 18);
        height = static_cast<int16_t>(le16(b, 20));
        bpp = le16(b, 24);
        palette_entry = 3;
        palette_at = 14 + 12;
    } else if (header_size >= 40 && b.size() >= 14 + 40) {
        width = static_cast<int32_t>(le32(b, 18));
        height = static_cast<int32_t>(le32(b, 22));
        bpp = le16(b, 28);
        compression = le32(b, 30);
        colors_used = le32(b, 46);
        palette_at = 14 + size_t(header_size);
        if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
            // The masks start at byte 54 in either layout: right behind a 40-byte header, or as
            // fields inside a longer one. Only in the first case do they push the palette back.
            size_t masks_at = 14 + 40;
            if (header_size == 40) palette_at += (compression == 6 ? 16 : 12);  // masks follow the header
            if (b.size() < masks_at + 12) refuse(lim.unsupported);
            rmask = le32(b, masks_at), gmask = le32(b, masks_at + 4), bmask = le32(b, masks_at + 8);
            if ((header_size >= 56 || compression == 6) && b.size() >= masks_at + 16) amask = le32(b, masks_at + 12);
        }
    } else {
        refuse(lim.unsupported);
    }
    bool top_down = height < 0;
    if (top_down) height = -height;
    // Runs before the palette is read or pixel memory is allocated. With the default limits 8000 x
    // 5000 just passes, while 16384 x 16384 passes the side test and fails on the pixel count.
    if (width <= 0 || height <= 0 || width > lim.max_side || height > lim.max_side || width * height > lim.max_pixels)
        refuse(lim.unsupported);
    // Run-length and embedded forms stop here. It also means that masks from the file occur only
    // with 16 or 32 bits per pixel.
    if (compression != 0 && !((compression == 3 || compression == 6) && (bpp == 16 || bpp == 32))) refuse(lim.unsupported);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) refuse(lim.unsupported);
    if (compression == 0 && bpp == 16) rmask = 0x7C00, gmask = 0x03E0, bmask = 0x001F;

    std::vector<uint8_t> palette;  // RGB triples
    if (bpp <= 8) {
        // A colour count of zero stands for the full table, for example 16 entries at 4 bits.
        size_t count = colors_used ? colors_used : (size_t(1) << bpp);
        if (count > 256 || palette_at + count * palette_entry > b.size()) refuse(lim.unsupported);
        // Entries are stored blue, green, red, so they are turned round; the fourth byte of a
        // 4-byte entry is skipped.
        for (size_t i = 0; i < count; ++i) {
            size_t at = palette_at + i * palette_entry;
            palette.push_back(uint8_t(b[at + 2]));
            palette.push_back(uint8_t(b[at + 1]));
            palette.push_back(uint8_t(b[at]));
        }
    }
    // An alpha mask can be set only for 16 and 32 bits, so the palette and 24-bit branches can
    // rely on three bands.
    const int bands = amask ? 4 : 3;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
    // Comparing the offset first keeps the subtraction from wrapping. Once this passes, the row
    // reads below stay inside the upload.
    if (data_offset > b.size() || stride * size_t(height) > b.size() - data_offset) refuse(lim.unsupported);

    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * bands);
    for (int64_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(b.data()) + data_offset +
                          stride * size_t(top_down ? y : height - 1 - y);
        uint8_t* out = pixels.data() + size_t(y) * size_t(width) * bands;
        for (int64_t x = 0; x < width; ++x, out += bands) {
            if (bpp <= 8) {
                size_t bit = size_t(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0.
                unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // The palette may be shorter than the bit depth allows, so a pixel can name an
                // entry that is not there.
                if (idx * 3 + 2 >= palette.size()) refuse(lim.unsupported);
                std::memcpy(out, &palette[idx * 3], 3);
            } else if (bpp == 24) {
                out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3];
            } else {
                uint32_t px = bpp == 16 ? uint32_t(row[x * 2] | row[x * 2 + 1] << 8)
                                        : uint32_t(row[x * 4]) | uint32_t(row[x * 4 + 1]) << 8 |
                                              uint32_t(row[x * 4 + 2]) << 16 | uint32_t(row[x * 4 + 3]) << 24;
                if (bpp == 32 && compression == 0) {
                    out[0] = row[x * 4 + 2], out[1] = row[x * 4 + 1], out[2] = row[x * 4];
                } else {
                    out[0] = masked(px, rmask), out[1] = masked(px, gmask), out[2] = masked(px, bmask);
                    if (bands == 4) out[3] = masked(px, amask);
                }
            }
        }
    }
    // The pixels are copied because the vector ends with this function.
    VipsImage* im = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), int(width), int(height), bands,
                                                    VIPS_FORMAT_UCHAR);
    if (!im) refuse(lim.unsupported);
    // png_can_hold chooses its band rule by this tag; sRGB admits both the 3-band and the 4-band
    // result.
    im->Type = VIPS_INTERPRETATION_sRGB;
    return ImagePtr(im);
}

// ---- any other format, through libvips ------------------------------------------------------

ImagePtr open_with_vips(const std::string& upload, const ImageLimits& lim) {
    const char* loader = vips_foreign_find_load_buffer(upload.data(), upload.size());
    if (!loader) refuse(lim.unsupported);
    // Only the header is read here; pixels are decoded in one pass while the PNG is written.
    VipsImage* im = vips_image_new_from_buffer(upload.data(), upload.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                               "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    // libvips keeps reading from the upload's own memory, so the string must outlive the returned
    // image.
    if (!im) refuse(lim.unsupported);
    return ImagePtr(im);
}

// PNG holds grey or RGB, with or without alpha, at 8 or 16 bits.
bool png_can_hold(const VipsImage* im) {
    if (im->BandFmt != VIPS_FORMAT_UCHAR && im->BandFmt != VIPS_FORMAT_USHORT) return false;
    if (im->Bands < 1 || im->Bands > 4) return false;
    switch (im->Type) {
        case VIPS_INTERPRETATION_B_W:
        case VIPS_INTERPRETATION_GREY16:
            return im->Bands <= 2;
        case VIPS_INTERPRETATION_sRGB:
        case VIPS_INTERPRETATION_RGB:
        case VIPS_INTERPRETATION_RGB16:
            return im->Bands >= 3;
        case VIPS_INTERPRETATION_MULTIBAND:
            // Four bands without alpha, such as ink separations, are not something PNG can
            // express.
            return im->Bands != 4 || vips_image_hasalpha(const_cast<VipsImage*>(im));
        default:
            return false;
    }
}

}  // namespace

std::string convert_to_png(const std::string& upload, const ImageLimits& lim) {
    if (upload.size() > lim.max_bytes) throw http::HttpError(400, lim.too_large);
    init_vips();
    ImagePtr im = upload.size() >= 2 && upload[0] == 'B' && upload[1] == 'M' ? decode_bmp(upload, lim)
                                                                             : open_with_vips(upload, lim);
    // For libvips input this is the first look at the dimensions, taken while no pixel is decoded.
    // The product is formed in long long because two ints could overflow.
    long long w = im->Xsize, h = im->Ysize;
    if (w <= 0 || h <= 0 || w > lim.max_side || h > lim.max_side || w * h > lim.max_pixels) refuse(lim.unsupported);
    if (!png_can_hold(im.get())) refuse(lim.unsupported);
    void* buf = nullptr;
    size_t len = 0;
    // Metadata of the source (EXIF, camera position) has no place in a picture printed on PDFs.
    // A palette image (PNG or GIF) stays a palette image at its bit depth: at most 256 colours,
    // so the palette is rebuilt exactly (full quality, no dithering).
    int palette_bits = 0;
    int rc;
    // Asking for the type first avoids a libvips error message when the field is absent.
    if (vips_image_get_typeof(im.get(), "palette-bit-depth") &&
        vips_image_get_int(im.get(), "palette-bit-depth", &palette_bits) == 0 && palette_bits >= 1 && palette_bits <= 8) {
        // Rounds up to a depth PNG allows for palettes: 3 becomes 4, and 5 becomes 8.
        int bits = palette_bits <= 1 ? 1 : palette_bits <= 2 ? 2 : palette_bits <= 4 ? 4 : 8;
        rc = vips_pngsave_buffer(im.get(), &buf, &len, "strip", TRUE, "palette", TRUE, "Q", 100, "dither", 0.0,
                                 "bitdepth", bits, nullptr);
    } else {
        rc = vips_pngsave_buffer(im.get(), &buf, &len, "strip", TRUE, nullptr);
    }
    // Damaged pixel data behind a good header shows up only here, since encoding is what drives
    // the decoding.
    if (rc != 0 || !buf) refuse(lim.unsupported);
    std::string png(static_cast<const char*>(buf), len);
    g_free(buf);
    return png;
}

}  // namespace tavrin::storage
