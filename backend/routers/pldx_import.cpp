// POST /api/wps/import-pldx: a .pldx file of the sibling product becomes a new WPS document.
#include "backend/routers/pldx_import.hpp"

#include <fmt/format.h>

#include "backend/app/log.hpp"
#include "backend/pldx/pldx_parser.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wps.hpp"
#include "backend/routers/wps_common.hpp"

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

bool number_taken(db::Session& s, const std::string& nr) { return detail::number_taken(s, "wps_documents", "wps_nr", nr); }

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

    auto& db = rq.db();
    std::string nr = fields.value("wps_nr", std::string());
    if (nr.empty()) nr = number_from_file_name(file.filename);
    if (number_taken(db, nr)) {
        for (int i = 1; i <= 99; ++i) {
            auto candidate = fmt::format("{}-imp{}", nr, i);
            if (!number_taken(db, candidate)) {
                nr = candidate;
                break;
            }
        }
    }
    fields["wps_nr"] = nr;
    if (folder_id) fields["folder_id"] = *folder_id;

    // The same validation as a created document: declared item fields are filled.
    auto values = records::parse_wps_create(fields);
    auto id = records::insert(db, records::kWpsDocuments, values);
    auto row = records::get(db, records::kWpsDocuments, id);
    return http::Response::json(records::wps_read(*row), 201);
}

}  // namespace

void mount_pldx_import(http::Router& router) {
    router.scope("/api/wps").post("/import-pldx", http::Guard::permission_("documents.create"), import_pldx);
}

}  // namespace tavrin::routers
