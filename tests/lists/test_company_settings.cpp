// Company information, logo, unit system and field options as files in DATA_DIR.
#include <cstdint>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "backend/routers/company_settings.hpp"
#include "backend/settings/company_settings.hpp"
#include "tests/lists/seed.hpp"
#include "tests/support/images.hpp"

namespace tavrin::test {
namespace {

// Binary mode keeps PNG bytes as they are on platforms that translate line ends. A file that does
// not exist gives an empty string and no error, so a test notices it only when it looks at the
// content.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Googletest builds a new fixture for each test. The members depend on their order: admin is made
// from server, so server has to be declared first and is destroyed last.
class CompanySettings : public ::testing::Test {
protected:
    TestServer server;
    Client admin = server.admin();

    fs::path file(const char* name) const { return server.data_dir() / name; }
    // The default name and the content type say nothing about the image format, so the server has
    // to recognise it from the bytes.
    HttpResult upload(const std::string& bytes, const std::string& name = "logo.bin") {
        return admin.multipart("/api/settings/logo", {{"file", bytes, name, "application/octet-stream"}});
    }
};

TEST_F(CompanySettings, CompanyInfoKeepsOtherKeysAndIgnoresNull) {
    EXPECT_EQ(ok_json(admin.get("/api/settings/company-info")), (json{{"company_name", ""}}));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next request reads it.
    std::ofstream(file("company_info.json")) << R"({"company_name": "Alt", "street": "Hauptstr. 1"})";

    // The body names one key only. "street" has to survive, so a save merges into the stored
    // object instead of replacing it.
    json saved = ok_json(admin.put("/api/settings/company-info", {{"company_name", "Schweißtechnik GmbH"}}));
    EXPECT_EQ(saved, (json{{"company_name", "Schweißtechnik GmbH"}, {"street", "Hauptstr. 1"}}));
    EXPECT_NE(slurp(file("company_info.json")).find("Schweißtechnik"), std::string::npos);  // not escaped
    EXPECT_NE(slurp(file("company_info.json")).find("\n  \"street\""), std::string::npos);  // indented by two

    // A null is accepted and changes nothing, and the answer is still the full stored object. A
    // value of another type, such as 3, is refused.
    EXPECT_EQ(ok_json(admin.put("/api/settings/company-info", {{"company_name", nullptr}})), saved);
    EXPECT_EQ(admin.put("/api/settings/company-info", {{"company_name", 3}}).status, 422);

    // A file that does not parse reads like a missing one: the default comes back, not an error.
    std::ofstream(file("company_info.json")) << "{broken";
    EXPECT_EQ(ok_json(admin.get("/api/settings/company-info")), (json{{"company_name", ""}}));
    EXPECT_EQ(server.client().get("/api/settings/company-info").status, 401);
}

TEST_F(CompanySettings, UnitSystemAcceptsExactlyTwoValues) {
    EXPECT_EQ(ok_json(admin.get("/api/settings/units")), (json{{"unit_system", "metric"}}));
    EXPECT_EQ(settings::effective_unit_system(), "metric");
    // The match is exact: another case, a trailing space and an empty string each fail with 400. A
    // missing key or a null fails with 422 instead.
    for (const char* bad : {"Metric", "imperial ", ""}) {
        auto r = admin.put("/api/settings/units", {{"unit_system", bad}});
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json_body()["detail"], "unit_system must be 'metric' or 'imperial'");
    }
    EXPECT_EQ(admin.put("/api/settings/units", json::object()).status, 422);
    EXPECT_EQ(admin.put("/api/settings/units", {{"unit_system", nullptr}}).status, 422);
    EXPECT_EQ(ok_json(admin.put("/api/settings/units", {{"unit_system", "imperial"}})), (json{{"unit_system", "imperial"}}));
    EXPECT_EQ(ok_json(admin.get("/api/settings/units")), (json{{"unit_system", "imperial"}}));
    EXPECT_EQ(settings::effective_unit_system(), "imperial");
    // Valid JSON without the key falls back to "metric". The change is made behind the API and
    // must show at once, so the value from the PUT may not be remembered.
    std::ofstream(file("unit_system.json")) << "{}";
    EXPECT_EQ(settings::effective_unit_system(), "metric");
}

TEST_F(CompanySettings, FieldOptionsPerKeyWithSlashes) {
    EXPECT_EQ(ok_json(admin.get("/api/settings/field-options/welder.project")), (json{{"options", json::array()}}));
    // "b" comes twice and the order is not alphabetical, so sorting or removing duplicates would
    // show up in the comparisons below.
    json opts = {"b", "a", "b", "Ü"};
    EXPECT_EQ(ok_json(admin.put("/api/settings/field-options/wps/nahtart/extra", {{"options", opts}})),
              (json{{"options", opts}}));
    ok_json(admin.put("/api/settings/field-options/welder.project", {{"options", {"P1"}}}));
    EXPECT_EQ(ok_json(admin.get("/api/settings/field-options/wps/nahtart/extra"))["options"], opts);
    // The whole rest of the path is the key. "wps/nahtart" is therefore a key of its own with no
    // options, not a parent of "wps/nahtart/extra".
    EXPECT_EQ(ok_json(admin.get("/api/settings/field-options/wps/nahtart"))["options"], json::array());
    json stored = json::parse(slurp(file("field_options.json")));
    // One file holds the options of both keys, so the second PUT must not drop what the first one
    // stored.
    EXPECT_EQ(stored, (json{{"wps/nahtart/extra", opts}, {"welder.project", {"P1"}}}));
    // One element that is not a string spoils the whole list.
    EXPECT_EQ(admin.put("/api/settings/field-options/x", {{"options", {"ok", 1}}}).status, 422);
    EXPECT_EQ(admin.put("/api/settings/field-options/x", {{"options", "text"}}).status, 422);
    EXPECT_EQ(admin.put("/api/settings/field-options/x", json::object()).status, 422);
}

// ---- logo ---------------------------------------------------------------------------------

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// Low byte first, as in le32 and as BMP stores its numbers. The cast to char keeps the low eight
// bits, so 24 becomes the bytes 18 00.
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// A 3 x 2 BMP: 24-bit bottom-up, or 8-bit with a palette stored top-down.
std::string make_bmp(bool palette) {
    const int w = 3, h = 2;
    std::string pal, pixels;
    if (palette) {
        // The explicit lengths are needed because the literals contain zero bytes. Without them
        // each string would end at its first zero.
        pal = std::string("\0\0\xff\0", 4) + std::string("\x28\x28\x28\0", 4);  // red, grey (BGRX)
        // Each byte is a palette index: the top row is red, grey, grey and the lower row all grey.
        // The fourth byte pads the 3-byte row to a multiple of four.
        for (int y = 0; y < h; ++y) pixels += std::string(y == 0 ? "\x00\x01\x01\x00" : "\x01\x01\x01\x00", 4);
    } else {
        // Only the top left pixel is red, and its row is written last here. A reader that ignores
        // the row order would find grey in the first pixel.
        for (int y = h - 1; y >= 0; --y) {  // bottom row first
            for (int x = 0; x < w; ++x) pixels += (x == 0 && y == 0) ? std::string("\0\0\xff", 3) : std::string(3, '\x28');
            pixels += std::string(3, '\0');  // 9 bytes padded to 12
        }
    }
    // The pixels start after both headers and the palette: at 14 + 40 + 0 = 54 for 24-bit, and at
    // 14 + 40 + 8 = 62 with the two palette entries.
    uint32_t offset = 14 + 40 + uint32_t(pal.size());
    std::string b = "BM" + le32(offset + uint32_t(pixels.size())) + le32(0) + le32(offset);
    // A negative height marks rows stored from the top down. The cast turns -2 into 0xFFFFFFFE,
    // which reads as -2 again in a signed field.
    b += le32(40) + le32(w) + le32(palette ? uint32_t(-h) : h) + le16(1) + le16(palette ? 8 : 24) + le32(0) +
         le32(uint32_t(pixels.size())) + le32(2835) + le32(2835) + le32(palette ? 2 : 0) + le32(0);
    return b + pal + pixels;
}

TEST_F(CompanySettings, LogoIsStoredAsPngWithItsSizeAndPixels) {
    EXPECT_TRUE(ok_json(admin.get("/api/settings/logo"))["logo_data"].is_null());

    struct Case {
        std::string what;
        std::string bytes;
        int width, height;
    };
    std::vector<Case> cases = {
        {"jpeg", make_image(".jpg", 40, 20), 40, 20},
        {"png with alpha", make_image(".png", 7, 5, 4), 7, 5},
        {"gif", make_image(".gif", 9, 4), 9, 4},
        {"tiff", make_image(".tif", 6, 6), 6, 6},
        {"bmp 24-bit", make_bmp(false), 3, 2},
        {"bmp 8-bit palette, top-down", make_bmp(true), 3, 2},
    };
    // The uploads follow one another without a delete in between, so each one also has to replace
    // the logo of the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json r = ok_json(upload(c.bytes));
        std::string png = slurp(file("company_logo.png"));
        Decoded d = decode_png(png);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        ASSERT_GE(d.first_pixel.size(), 3u);
        // The margin of 12 allows for JPEG, which does not keep colours exactly. Grey (0x28 = 40
        // in each channel) is far outside it, so a BMP read upside down fails.
        EXPECT_NEAR(d.first_pixel[0], 255, 12);
        EXPECT_NEAR(d.first_pixel[1], 0, 12);
        EXPECT_NEAR(d.first_pixel[2], 0, 12);
        std::string url = r["logo_data"];
        // With a start position of 0, rfind tests the prefix only at the beginning of the text.
        EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(ok_json(admin.get("/api/settings/logo"))["logo_data"], url);
        EXPECT_EQ(settings::company_logo_data_url(), url);
    }
    // After the loop the file holds the last case, the palette BMP, which must not have gained an
    // alpha band.
    EXPECT_EQ(decode_png(slurp(file("company_logo.png"))).bands, 3);
}

// PNG colour type of a stored file: 2 truecolour, 3 palette, 6 truecolour with alpha.
int png_colour_type(const std::string& png) { return png.size() > 25 ? static_cast<unsigned char>(png[25]) : -1; }

TEST_F(CompanySettings, PaletteLogosStayPaletteImages) {
    // PNG stores its numbers high byte first, the reverse of the BMP helpers above.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // 4 x 1, palette red / green / blue / grey, with a transparent grey (tRNS).
    std::string plte("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80", 12);
    // The first byte is the filter type of the row (0, none). The four palette indices 0 to 3
    // follow.
    std::string raw("\x00\x00\x01\x02\x03", 5);
    // A zlib header and the header of one uncompressed block. The block length 05 00 and its
    // complement fa ff have to match raw.size(), so a longer row needs new bytes here.
    std::string idat("\x78\x01\x01\x05\x00\xfa\xff", 7);
    idat += raw;
    uint32_t a = 1, b = 0;  // Adler-32 of the raw row, the end of a zlib stream
    // The comma makes b add the a that was just updated. For 0, 0, 1, 2, 3 a runs through 1, 1, 2,
    // 4, 7 and b ends as their sum, 15.
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    idat += be32(b << 16 | a);
    std::string palette_png = std::string("\x89PNG\r\n\x1a\n", 8) +
                              png_chunk("IHDR", be32(4) + be32(1) + std::string("\x08\x03\x00\x00\x00", 5)) +
                              png_chunk("PLTE", plte) + png_chunk("tRNS", std::string("\xff\xff\xff\x00", 4)) +
                              png_chunk("IDAT", idat) + png_chunk("IEND", "");
    struct Case {
        std::string what, bytes;
        int colour_type;
    } cases[] = {
        {"palette png", palette_png, 3},
        {"gif", make_image(".gif", 9, 4), 3},
        {"jpeg stays truecolour", make_image(".jpg", 8, 8), 2},
        {"png with alpha stays so", make_image(".png", 7, 5, 4), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ok_json(upload(c.bytes));
        std::string png = slurp(file("company_logo.png"));
        EXPECT_EQ(png_colour_type(png), c.colour_type);
        // What shows is the same as in the upload, exactly (a fully transparent pixel has no colour).
        Img in, out, in_seen, out_seen, diff, mag;
        // libvips reads from the given memory without copying it, so c.bytes and png have to
        // outlive the images.
        in.im = vips_image_new_from_buffer(c.bytes.data(), c.bytes.size(), "", nullptr);
        out.im = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
        ASSERT_TRUE(in.im && out.im);
        for (auto [from, to] : {std::pair{&in, &in_seen}, std::pair{&out, &out_seen}}) {
            // Flattening blends the alpha into a background and drops the band, so a colour hidden
            // under a transparent pixel does not count as a difference.
            if (vips_image_hasalpha(from->im)) ASSERT_EQ(vips_flatten(from->im, &to->im, nullptr), 0);
            else ASSERT_EQ(vips_copy(from->im, &to->im, nullptr), 0);
        }
        // The difference of two 8-bit images is signed. Without the absolute value, pixels that
        // became brighter would be negative and the maximum would miss them.
        ASSERT_EQ(vips_subtract(in_seen.im, out_seen.im, &diff.im, nullptr), 0);
        ASSERT_EQ(vips_abs(diff.im, &mag.im, nullptr), 0);
        double max = -1;
        ASSERT_EQ(vips_max(mag.im, &max, nullptr), 0);
        EXPECT_EQ(max, 0);
    }
}

TEST_F(CompanySettings, RefusedUploadsLeaveTheLogoInPlace) {
    ok_json(upload(make_image(".png", 4, 4)));
    const std::string before = slurp(file("company_logo.png"));
    const std::string unsupported = "Unsupported image format. Allowed: PNG, JPEG, BMP, GIF, TIFF";

    // The file starts as a valid PNG and is padded to one byte over the limit, so its size alone
    // is what gets it refused.
    std::string big = make_image(".png", 4, 4);
    big.resize(settings::kMaxLogoBytes + 1, '\0');
    // Half of the file keeps the start of the JPEG but lacks part of the picture data. Recognising
    // the format is therefore not enough to accept an upload.
    std::string truncated = make_image(".jpg", 64, 64);
    truncated.resize(truncated.size() / 2);
    struct Case {
        std::string what;
        std::string bytes;
        std::string detail;
    };
    // The two cut BMPs fail at different points. The first 40 bytes end inside the 54 bytes of
    // headers, while 60 bytes hold full headers but only 6 of the 24 pixel bytes.
    std::vector<Case> cases = {
        {"text file", "just some text\n", unsupported},
        {"empty file", "", unsupported},
        {"too large", big, "Logo file too large (max 2 MB)"},
        {"CMYK jpeg", make_image(".jpg", 8, 8, 4, VIPS_INTERPRETATION_CMYK), unsupported},
        {"truncated jpeg", truncated, unsupported},
        {"decompression bomb", decompression_bomb(), unsupported},
        {"BMP header only", make_bmp(false).substr(0, 40), unsupported},
        {"BMP claiming more rows than it holds", make_bmp(false).substr(0, 60), unsupported},
    };
    // The stored file is compared byte for byte after each refusal, so an upload may not touch it
    // before the new image has passed.
    for (const auto& c : cases) {
        auto r = upload(c.bytes, "logo.txt");
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
        EXPECT_EQ(r.json_body()["detail"], c.detail) << c.what;
        EXPECT_EQ(slurp(file("company_logo.png")), before) << c.what;
    }
    // A form without a "file" part is a malformed request and answers 422, unlike a bad image.
    EXPECT_EQ(admin.multipart("/api/settings/logo", {{"other", "x", "a.png"}}).status, 422);
}

TEST_F(CompanySettings, DeletingTheLogoTwiceAnswers204) {
    ok_json(upload(make_image(".png", 2, 2)));
    EXPECT_EQ(admin.del("/api/settings/logo").status, 204);
    EXPECT_FALSE(fs::exists(file("company_logo.png")));
    // The file is already gone here, and deleting nothing still counts as success.
    EXPECT_EQ(admin.del("/api/settings/logo").status, 204);
    EXPECT_TRUE(ok_json(admin.get("/api/settings/logo"))["logo_data"].is_null());
    EXPECT_FALSE(settings::company_logo_data_url().has_value());
}

}  // namespace
}  // namespace tavrin::test
