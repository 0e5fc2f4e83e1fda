// POST /api/wps/import-pldx: a .pldx file of the sibling product becomes a new WPS document.
#include "backend/routers/pldx_import.hpp"

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/pldx/pldx_parser.hpp"
#include "backend/documents/family.hpp"
#include "backend/records/record.hpp"

namespace tavrin::routers {

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kMaxFileBytes = 10485760;

bool has_pldx_extension(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 5);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".pldx";
}

// The file's own name without its last extension. Some browsers send the client's full path,
// which is no part of the name.
std::string number_from_file_name(const std::string& name) {
    auto slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

http::Response import_pldx(http::Request& rq) {
    const auto& file = rq.require_file("file");
    auto folder_id = rq.query_int("folder_id");
    auto lang = rq.query("lang").value_or("de");
    if (!has_pldx_extension(file.filename)) throw http::HttpError(400, "File must have .pldx extension");
    if (file.content.size() > kMaxFileBytes) throw http::HttpError(400, "File too large (max 10 MB)");

    json fields;
    try {
        fields = pldx::parse_pldx(file.content, lang);
    } catch (const std::exception& e) {
        log::get("tavrin.pldx")->error("PLDX parse failed: {} (file '{}', {} bytes)", e.what(), file.filename,
                                       file.content.size());
        throw http::HttpError(400, fmt::format("Failed to parse PLDX file: {}", e.what()));
    }

    const auto& wps = documents::wps_family();
    auto& db = rq.db();
    auto number_taken = [&](const std::string& n) { return documents::number_taken(db, wps, n); };
    std::string nr = fields.value("wps_nr", std::string());
    if (nr.empty()) nr = number_from_file_name(file.filename);
    if (number_taken(nr)) {
        for (int i = 1; i <= 99; ++i) {
            auto candidate = fmt::format("{}-imp{}", nr, i);
            if (!number_taken(candidate)) {
                nr = candidate;
                break;
            }
        }
    }
    fields["wps_nr"] = nr;
    if (folder_id) fields["folder_id"] = *folder_id;

    // The same declared body as a created document: item fields are filled. No audit entry, no
    // creator and no numbering counter: an import is not a creation by hand.
    auto values = wps.hooks.parse_create ? wps.hooks.parse_create(fields) : fields;
    auto id = records::insert(db, *wps.table, values);
    return http::Response::json(wps.read(db, documents::load_or_404(db, wps, id)), 201);
}

}  // namespace

void mount_pldx_import(http::Router& router) {
    router.scope("/api/wps").post("/import-pldx", http::Guard::permission_("documents.create"),
                                  http::Upload{kMaxFileBytes}, import_pldx);
}

}  // namespace tavrin::routers
