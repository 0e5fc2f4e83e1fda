// libFuzzer target for the .pldx reader. The first byte chooses what the rest is: an even byte
// the whole archive (container handling), an odd one document.xml, which is put into a valid
// archive first so that mutations reach the XML and the mapping rather than dying on a CRC.
// Any failure must be a PldxError; anything else, and every sanitizer report, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <zip.h>

#include "backend/pldx/pldx_parser.hpp"

namespace {

const tavrin::pldx::PldxMaps* g_maps = nullptr;

std::string wrap(const std::string& xml, bool with_logo) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    zip_file_add(za, "content/document.xml", zip_source_buffer(za, xml.data(), xml.size(), 0), 0);
    if (with_logo) zip_file_add(za, "media/logo.png", zip_source_buffer(za, xml.data(), xml.size() / 4, 0), 0);
    zip_close(za);
    std::string out;
    if (zip_source_open(src) == 0) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::ifstream in(std::string(TAVRIN_SOURCE_ROOT) + "/data/processMetadata.json");
    auto meta = nlohmann::json::parse(in, nullptr, false);
    if (meta.is_discarded()) {
        std::fprintf(stderr, "cannot read data/processMetadata.json\n");
        std::abort();
    }
    g_maps = new tavrin::pldx::PldxMaps(tavrin::pldx::build_pldx_maps(meta));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes = (data[0] & 1) ? wrap(rest, data[0] & 2) : rest;
    try {
        auto fields = tavrin::pldx::parse_pldx(bytes, (data[0] & 4) ? "en" : "de", *g_maps);
        (void)fields.dump();  // every value must be representable as JSON
    } catch (const tavrin::pldx::PldxError&) {
    }
    return 0;
}
