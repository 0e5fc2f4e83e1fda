// libFuzzer target for logo decoding: our own BMP decoder and the checks around libvips (size
// bounds, pixel formats, PNG encoding). Byte 0 odd: the rest is taken as a BMP file (our
// decoder); even: as any upload (the loader libvips picks). Refusal is the HttpError 400 of
// an unsupported image; any other exception or sanitizer report is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/http/errors.hpp"
#include "backend/settings/company_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string upload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        if (upload.size() < 2) upload.resize(2);
        upload[0] = 'B';
        upload[1] = 'M';
    }
    try {
        auto png = tavrin::settings::convert_logo_to_png(upload);
        if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) {
            std::fprintf(stderr, "converted logo is no PNG\n");
            std::abort();
        }
    } catch (const tavrin::http::HttpError& e) {
        if (e.status != 400) {
            std::fprintf(stderr, "unexpected status %d\n", e.status);
            std::abort();
        }
    }
    return 0;
}
