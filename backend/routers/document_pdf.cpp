// The EN ISO PDFs: a WPS (also pWPS and record of weld test) and a WPQR followed by its record
// of weld test.
#include "backend/routers/document_pdf.hpp"

#include "backend/db/engine.hpp"
#include "backend/pdf_export/locales.hpp"
#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/wps_pdf.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/records/wps.hpp"
#include "backend/settings/company_settings.hpp"

namespace tavrin::routers {

using http::Guard;
using http::HttpError;
using http::Request;
using http::Response;
using json = nlohmann::ordered_json;

namespace {

pdf::CompanyPdfSettings company_pdf_settings() {
    return {settings::company_logo_data_url().value_or(""), settings::effective_unit_system()};
}

// Module set-up first, so that a broken module answers before an unknown id does.
void ensure_module() {
    try {
        pdf::ensure_pdf_module();
    } catch (const pdf::PdfModuleError& e) {
        throw HttpError(500, e.what());
    }
}

Response pdf_answer(const pdf::PdfDocument& doc) {
    auto res = Response::text(doc.bytes, "application/pdf");
    res.header("Content-Disposition", pdf::pdf_content_disposition(doc.file_name));
    return res;
}

template <typename Fn>
Response produce(Fn&& fn) {
    try {
        return pdf_answer(fn());
    } catch (const pdf::PdfModuleError& e) {
        throw HttpError(500, e.what());
    } catch (const pdf::PdfGenerationError& e) {
        throw HttpError(500, e.what());
    } catch (const pdf::RenderError& e) {
        throw HttpError(500, std::string("PDF generation failed: ") + e.what());
    } catch (const pdf::RendererUnavailable& e) {
        throw HttpError(500, std::string("PDF-Modul konnte nicht geladen werden: ") + e.what());
    }
}

}  // namespace

void mount_wps_pdf(http::Router& router) {
    router.scope("/api/wps").get("/{wps_id:int}/pdf", Guard::login(), [](Request& rq) {
        auto locale = rq.query_pattern("locale", "de", pdf::pdf_locale_validator());
        ensure_module();
        auto row = records::get(rq.db(), records::kWpsDocuments, rq.path_int("wps_id"));
        if (!row) throw HttpError(404, "WPS not found");
        auto record = records::wps_read(*row);
        return produce([&] { return pdf::print_wps_pdf(record, locale, company_pdf_settings()); });
    });
}

void mount_wpqr_pdf(http::Router& router) {
    router.scope("/api/wpqr").get("/{wpqr_id:int}/pdf", Guard::login(), [](Request& rq) {
        auto locale = rq.query_pattern("locale", "de", pdf::pdf_locale_validator());
        ensure_module();
        auto& db = rq.db();
        auto row = records::get(db, records::kWpqr, rq.path_int("wpqr_id"));
        if (!row) throw HttpError(404, "WPQR not found");
        auto record = records::wpqr_read(db, *row);
        std::vector<json> rwt;
        auto ref = record.value("record_of_weld_test_ref", json());
        if (ref.is_string() && !ref.get<std::string>().empty()) {
            for (auto& r : db.query("SELECT * FROM wps_documents WHERE wps_nr = ? AND document_type = 'rwt'", {ref}))
                rwt.push_back(records::wps_read(r));
        }
        return produce([&] { return pdf::print_wpqr_pdf(record, rwt, locale, company_pdf_settings()); });
    });
}

}  // namespace tavrin::routers
