// The process metadata maps of the running program, read once from BUNDLE_DIR.
#include <fstream>
#include <mutex>
#include <optional>

#include "backend/core/paths.hpp"
#include "backend/pldx/pldx_parser.hpp"

namespace tavrin::pldx {

// Building under the lock makes concurrent first callers wait for one finished result. A throw
// leaves the optional empty, so the next call reads the file again. Once filled it is not
// reassigned, so the returned reference outlives the lock.
const PldxMaps& pldx_maps() {
    static std::mutex mu;
    static std::optional<PldxMaps> maps;
    std::lock_guard lock(mu);
    if (!maps) {
        auto file = paths::bundle_dir() / "processMetadata.json";
        std::ifstream in(file, std::ios::binary);
        if (!in) throw PldxError("Cannot read the process metadata " + file.string());
        auto meta = nlohmann::json::parse(in, nullptr, false);
        if (meta.is_discarded()) throw PldxError("The process metadata " + file.string() + " is not valid JSON");
        maps = build_pldx_maps(meta);
    }
    return *maps;
}

// The maps are fetched first, so a metadata error surfaces before the document is opened.
Json parse_pldx(std::string_view bytes, const std::string& lang) { return parse_pldx(bytes, lang, pldx_maps()); }

}  // namespace tavrin::pldx
