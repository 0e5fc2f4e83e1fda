// The ASME WPQ and WOPQ families: records of a welder, with the qualification permissions, no
// numbering rules and no audit entries.
#include "backend/documents/asme_wpq.hpp"

#include "backend/core/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/documents/family.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/request.hpp"
#include "backend/pdf_export/asme_wpq_pdf.hpp"
#include "backend/pdf_export/locales.hpp"
#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/translations.hpp"
#include "backend/records/asme_wpq.hpp"
#include "backend/records/record.hpp"
#include "backend/records/welders.hpp"
#include "backend/settings/company_settings.hpp"
#include "backend/storage/files.hpp"

namespace tavrin::documents {

namespace {

// An absent, null or empty status is "active".
json parse_create(const db::TableSchema& t, json body) {
    // Erasing the member makes null and "" look like an absent status to the create rules.
    // is_string is tested before get_ref, which throws on another type; a status such as 5 or " "
    // is left for parse_body to judge. body is a copy, so the caller's json keeps its member.
    if (auto it = body.find("status"); it != body.end() && (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())))
        body.erase(it);
    return records::parse_body(t, body, records::Mode::Create);
}

// The certificate: one template for both forms, told apart by `kind`.
http::Response certificate_pdf(const DocumentFamily& f, const char* kind, const char* file_prefix,
                               http::Request& rq) {
    auto locale = rq.query_pattern("locale", "en", pdf::pdf_locale_validator());
    // The module is set up before any row is read, so when it cannot load the answer is 500 even
    // for an id that does not exist.
    try {
        pdf::ensure_pdf_module();
    } catch (const pdf::PdfModuleError& e) {
        log::get("tavrin.pdf")->error("PDF module could not be loaded: {}", e.cause());
        throw http::HttpError(500, "PDF module could not be loaded: " + e.cause());
    }
    auto& db = rq.db();
    // The record comes first because it holds the welder's id. A missing record answers with the
    // family's own 404 text, a missing welder with "Welder not found".
    auto row = load_or_404(db, f, rq.path_int(f.id_param));
    auto welder = records::get_welder(db, row.value("welder_id", 0LL));
    if (!welder) throw http::HttpError(404, "Welder not found");
    json record = records::to_api(*f.table, row);
    json welder_json = records::to_api(records::kWelders, *welder);
    auto logo = settings::company_logo_data_url();
    std::string bytes;
    // Only the rendering stands inside this try, so the 404s above keep their status, while a
    // failed rendering is logged and answered with 500.
    try {
        // Converting kind to std::string compares the text; comparing two const char* would
        // compare addresses. Any kind other than "wopq" prints the WPQ form.
        bytes = std::string(kind) == "wopq" ? pdf::generate_asme_wopq_pdf(record, welder_json, locale, logo)
                                            : pdf::generate_asme_wpq_pdf(record, welder_json, locale, logo);
    } catch (const std::exception& e) {
        log::get("tavrin.pdf")->error("{} PDF generation failed: {}", f.title, e.what());
        throw http::HttpError(500, std::string("PDF generation failed: ") + e.what());
    }
    auto number = text_of(record, "certificate_number");
    // A certificate without a number is named after its row: with id 12 and the prefix
    // "ASME_WPQ_", the file name is built from "12".
    if (number.empty()) number = std::to_string(row.value("id", 0LL));
    return storage::file_response(std::move(bytes), "application/pdf", "inline",
                                  file_prefix + http::clean_filename(number) + ".pdf", storage::PlainNames::Latin1);
}

// Builds both families, which differ only in the arguments. The table is kept by address, in
// f.table and in a hook, so it must outlive the family; the callers pass tables from records.
DocumentFamily describe(const char* kind, const char* title, const char* prefix, const char* id_param,
                        const db::TableSchema& table, const char* not_found) {
    DocumentFamily f;
    f.kind = kind;
    f.title = title;
    f.prefix = prefix;
    f.id_param = id_param;
    f.table = &table;
    f.number = "certificate_number";
    f.label = "certificate_number";
    f.not_found = not_found;
    // Only these three permissions are replaced; review and approve keep their "documents."
    // defaults.
    f.permissions.create = "qualifications.create";
    f.permissions.edit = "qualifications.edit";
    f.permissions.remove = "qualifications.delete";
    // An empty list would open every column to sorting, so this one entry restricts it to
    // updated_at.
    f.sortable = {"updated_at"};
    f.max_page_size = 200;
    f.default_page_size = 50;
    f.list_columns = {"id", "welder_id", "status", "certificate_number", "specification_base_metals", "created_at",
                      "updated_at"};
    // The closure below copies this pointer, so it does not depend on describe's parameter after
    // the return.
    const db::TableSchema* t = &table;
    f.hooks.parse_create = [t](const json& body) { return parse_create(*t, body); };
    f.hooks.check_create = [](db::Session& s, const json& values) {
        // at() throws when welder_id is absent, so parse_create must have delivered it as a number
        // before this hook runs.
        if (!records::get_welder(s, values.at("welder_id").get<long long>()))
            throw http::HttpError(404, "Welder not found");
    };
    f.hooks.list_filters = [](const http::Request& rq, http::SqlFilter& filter) {
        // The test is for presence, not value: welder_id=0 still filters, and only an absent
        // parameter lists the records of all welders.
        if (auto welder = rq.query_int("welder_id")) filter.add("welder_id = ?", {*welder});
    };
    return f;
}

// Local to this file: the mount functions below are its only users, and each call returns the same
// static description.
const DocumentFamily& wpq_family() {
    static const DocumentFamily f =
        describe("asme_wpq", "ASME WPQ", "/api/asme-wpq", "wpq_id", records::kAsmeWpq, "ASME WPQ not found");
    return f;
}

const DocumentFamily& wopq_family() {
    static const DocumentFamily f =
        describe("asme_wopq", "ASME WOPQ", "/api/asme-wopq", "wopq_id", records::kAsmeWopq, "ASME WOPQ not found");
    return f;
}

}  // namespace

void mount_asme_wpq(http::Router& router) {
    mount_family(router, wpq_family());
    // The description has no pdf hook, so the route is added by hand. The name in the path must
    // equal the family's id_param, "wpq_id", because certificate_pdf reads the id under that name.
    router.scope("/api/asme-wpq").get("/{wpq_id:int}/pdf", http::Guard::login(), [](http::Request& rq) {
        return certificate_pdf(wpq_family(), "wpq", "ASME_WPQ_", rq);
    });
}

void mount_asme_wopq(http::Router& router) {
    mount_family(router, wopq_family());
    router.scope("/api/asme-wopq").get("/{wopq_id:int}/pdf", http::Guard::login(), [](http::Request& rq) {
        // "wopq" selects the operator form in certificate_pdf, so it must match the text compared
        // there exactly.
        return certificate_pdf(wopq_family(), "wopq", "ASME_WOPQ_", rq);
    });
}

}  // namespace tavrin::documents
