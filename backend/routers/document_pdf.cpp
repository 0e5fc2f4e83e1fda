// The PDF answer of the document families and the EN ISO PDFs: a WPS (also pWPS and record of
// weld test) and a WPQR followed by its record of weld test.
#include "backend/routers/document_pdf.hpp"

#include "backend/db/engine.hpp"
#include "backend/pdf_export/locales.hpp"
#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/wps_pdf.hpp"
#include "backend/documents/family.hpp"
#include "backend/documents/en_iso.hpp"
#include "backend/documents/routers.hpp"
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

// Collected anew for each PDF, so a changed logo, unit system or name shows in the next one. A
// missing logo becomes an empty string.
pdf::CompanyPdfSettings company_pdf_settings() {
    pdf::CompanyPdfSettings company{settings::company_logo_data_url().value_or(""), settings::effective_unit_system()};
    const auto info = settings::load_company_info();
    // The name is taken only when the stored info has it as a string; otherwise company_name keeps
    // its default and the PDF can still be made.
    if (info.is_object() && info.contains("company_name") && info["company_name"].is_string())
        company.company_name = info["company_name"].get<std::string>();
    return company;
}

// Turns a failed module setup into a 500. An empty detail function tests as false, and then the
// exception's own text is used.
void ensure_module(const ModuleErrorDetail& detail) {
    try {
        pdf::ensure_pdf_module();
    } catch (const pdf::PdfModuleError& e) {
        throw HttpError(500, detail ? detail(e) : std::string(e.what()));
    }
}

namespace {
Response pdf_answer(const pdf::PdfDocument& doc) {
    // The PDF bytes travel as a text response whose content type is replaced.
    auto res = Response::text(doc.bytes, "application/pdf");
    res.header("Content-Disposition", pdf::pdf_content_disposition(doc.file_name));
    return res;
}
}  // namespace

// Calls fn inside the try, so failures while the document is being made are mapped here as well as
// those of the answer. Each of the four PDF exceptions becomes a 500 with its own text; other
// exceptions pass through to the caller.
Response produce(const std::function<pdf::PdfDocument()>& fn, const ModuleErrorDetail& detail) {
    try {
        return pdf_answer(fn());
    } catch (const pdf::PdfModuleError& e) {
        throw HttpError(500, detail ? detail(e) : std::string(e.what()));
    } catch (const pdf::PdfGenerationError& e) {
        throw HttpError(500, e.what());
    } catch (const pdf::RenderError& e) {
        throw HttpError(500, std::string("PDF generation failed: ") + e.what());
    } catch (const pdf::RendererUnavailable& e) {
        throw HttpError(500, std::string("PDF-Modul konnte nicht geladen werden: ") + e.what());
    }
}

}  // namespace tavrin::routers

namespace tavrin::documents {

// The session stays unnamed because the record alone is enough here; the parameter keeps the
// signature equal to that of print_wpqr.
pdf::PdfDocument print_wps(db::Session&, const json& record, const std::string& locale,
                           const pdf::CompanyPdfSettings& company) {
    return pdf::print_wps_pdf(record, locale, company);
}

pdf::PdfDocument print_wpqr(db::Session& db, const json& record, const std::string& locale,
                            const pdf::CompanyPdfSettings& company) {
    std::vector<json> rwt;
    // A missing key gives null. Null, a non-string and an empty string all skip the query, and the
    // WPQR is printed with an empty list of weld tests.
    auto ref = record.value("record_of_weld_test_ref", json());
    if (ref.is_string() && !ref.get<std::string>().empty()) {
        // The reference holds a document number, not a row id, so several rows can match and each
        // is passed on. The type condition keeps out other documents that carry the same number.
        for (auto& r : db.query("SELECT * FROM wps_documents WHERE wps_nr = ? AND document_type = 'rwt'", {ref}))
            rwt.push_back(records::wps_read(r));
    }
    return pdf::print_wpqr_pdf(record, rwt, locale, company);
}

void mount_family_pdf(http::Router& router, const DocumentFamily& f) {
    // A family without a PDF hook gets no route at all. For the others the handler keeps a
    // reference to f, which must outlive the router.
    if (!f.hooks.pdf) return;
    router.scope(f.prefix).get("/{" + f.id_param + ":int}/pdf", http::Guard::login(), [&f](http::Request& rq) {
        // The locale is read before the module is set up; without the parameter it is "de".
        auto locale = rq.query_pattern("locale", "de", pdf::pdf_locale_validator());
        routers::ensure_module(f.hooks.pdf_module_error);
        auto& db = rq.db();
        // Loaded outside produce, so an unknown id ends the request before any generator runs.
        auto record = f.read(db, load_or_404(db, f, rq.path_int(f.id_param)));
        // Capturing by reference works because produce runs the lambda before it returns. The
        // company settings are read inside it, so the same catches cover them.
        return routers::produce([&] { return f.hooks.pdf(db, record, locale, routers::company_pdf_settings()); },
                                f.hooks.pdf_module_error);
    });
}

void mount_wps_pdf(http::Router& router) { mount_family_pdf(router, wps_family()); }
void mount_wpqr_pdf(http::Router& router) { mount_family_pdf(router, wpqr_family()); }

}  // namespace tavrin::documents
