#pragma once
// Reader of ASCII DXF (R12 to R2018) into the document model. Two modes:
//   read(text)          strict: a broken structure throws StructureError, a malformed value
//                       throws DxfError;
//   read_recover(bytes) skips what it cannot read (resynchronising on the next group code,
//                       closing unterminated sections) and decodes the bytes itself.
// Both are bounded: input size, entity and vertex counts are capped (LimitError).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "dxf/model/document.hpp"
#include "dxf/model/tags.hpp"

namespace dxf {

struct ReadLimits {
    std::size_t max_bytes = 32u << 20;    // a sketch DXF is kilobytes; 32 MiB is far beyond it
    std::size_t max_entities = 250000;    // entities in all layouts and blocks together
    std::size_t max_vertices = 2000000;   // polyline/spline/hatch points together
    std::size_t max_blocks = 4000;
    std::size_t max_header_vars = 4000;
    std::size_t max_table_entries = 5000;  // per table (layers, styles, ...)
};

// Strict read of DXF text (UTF-8).
Document read(std::string_view text, const ReadLimits& limits = {});

// Recovering read of the raw file bytes: UTF-8 when they are valid UTF-8, otherwise the
// Windows-1252 code page (a superset of Latin-1 for printable text). Throws DxfError only when
// nothing that looks like DXF is found, and LimitError for hostile sizes.
Document read_recover(std::string_view bytes, const ReadLimits& limits = {});

// Reads a file: strict first, recover when the structure is broken.
Document read_file(const std::filesystem::path& file, const ReadLimits& limits = {});

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Latin-1 bytes to UTF-8 (every byte is one code point).
std::string latin1_to_utf8(std::string_view bytes);

// Windows-1252 bytes to UTF-8 (0x80..0x9F map to the Windows characters).
std::string cp1252_to_utf8(std::string_view bytes);

}  // namespace dxf
