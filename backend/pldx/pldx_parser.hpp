#pragma once
// Reader of .pldx documents (a ZIP archive holding content/document.xml, written by the sibling
// product Plandor 2) into the fields of an EN ISO WPS record, named like its columns.
//
// The parser only reads: it writes no files, opens no network connection, loads no DTD and
// expands no entity, and bounds what an archive may make it do (sizes, compression ratio,
// element count and depth) before the work is done.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::pldx {

using Json = nlohmann::ordered_json;

// Any reason a file cannot be read; what() is the text shown to the user.
struct PldxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the parser takes from processMetadata.json.
struct PldxMaps {
    std::map<std::string, std::string> PROCESS_ID_MAP;  // process ID of the file format -> process code
    std::map<std::string, std::string> group_ids;       // parameter group name -> ParameterGroup ID
};

// Builds the maps from the metadata's JSON. Throws PldxError when `processes` is missing.
PldxMaps build_pldx_maps(const nlohmann::json& metadata);
// The maps of processMetadata.json in BUNDLE_DIR, loaded at the first call that succeeds; a
// missing or unreadable file throws PldxError (and is tried again at the next call).
const PldxMaps& pldx_maps();

struct PldxLimits {
    size_t max_archive_bytes = 10u * 1024u * 1024u;
    size_t max_entries = 10000;
    size_t max_entry_bytes = 10u * 1024u * 1024u;  // inflated size of the document and the logo
    // Inflated / compressed size, checked once an entry has inflated past ratio_floor_bytes.
    double max_ratio = 100.0;
    size_t ratio_floor_bytes = 1024u * 1024u;
    size_t max_elements = 200000;
    int max_depth = 100;
};

// The WPS record fields of a .pldx file. `lang` "de" selects the German preparation texts, any
// other value the English ones. Throws PldxError.
Json parse_pldx(std::string_view bytes, const std::string& lang = "de");
Json parse_pldx(std::string_view bytes, const std::string& lang, const PldxMaps& maps,
                const PldxLimits& limits = {});

// Exposed for tests.
// Formatting for WPS text fields: whole numbers without a fraction, others as the shortest
// text that reads back to the same number, with a decimal comma.
std::string format_double(std::optional<double> v);
std::string format_range(const std::vector<double>& values);
// The visible words of an RTF text (a small reduction, not an RTF reader).
std::string extract_plain_from_rtf(const std::string& rtf);
// Maps a number of the sibling product's segment canvas onto ours (centre 100, factor 15/11),
// and every number in an SVG path text likewise.
double rescale_pldx_coordinate(double c);
std::string rescale_pldx_path(const std::string& path);

}  // namespace tavrin::pldx
