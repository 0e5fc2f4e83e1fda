#pragma once
// EN ISO WPS (also pWPS and record of weld test) and WPQR PDFs.
//
// The print_* functions are the whole work of the PDF endpoints once the router has the record:
// they take the record's full read representation (column name -> value, JSON columns as JSON,
// `status` in the API's lower-case form) and return the PDF with its file name. Failures:
//   PdfModuleError      -> 500, detail what() ("PDF-Modul konnte nicht geladen werden: ...")
//   PdfGenerationError  -> 500, detail what() ("PDF generation failed: ...")
// The router answers 404 ("WPS not found" / "WPQR not found") and 422 (locale) itself; it may
// call ensure_pdf_module() before the record lookup so that a broken module answers first.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/translations.hpp"

namespace tavrin::pdf {

using Json = nlohmann::ordered_json;

// What the PDF endpoints read from the company settings.
struct CompanyPdfSettings {
    std::string logo_data_url;            // "data:image/png;base64,..." or empty for none
    std::string unit_system = "metric";  // the setting's unit_system ("metric" when it lacks one)
    std::string company_name;             // the PDF's Author (company information), may be empty
};

// Author = the company's name, else `fallback_author` (the record's company, when it names one);
// Subject = "<kind> <number>".
std::string with_document_info(const std::string& pdf, const CompanyPdfSettings& company,
                                const std::string& fallback_author, const std::string& kind,
                                const std::string& number);

struct PdfDocument {
    std::string bytes;
    std::string file_name;  // e.g. "WPS_12-3_A.pdf"
};

PdfDocument print_wps_pdf(const Json& wps_record, const std::string& locale,
                          const CompanyPdfSettings& company);
// rwt_matches: the rows of wps_documents whose wps_nr equals the WPQR's record_of_weld_test_ref
// and whose document_type is "rwt" (none when the reference is empty). More than one is an error.
PdfDocument print_wpqr_pdf(const Json& wpqr_record, const std::vector<Json>& rwt_matches,
                           const std::string& locale, const CompanyPdfSettings& company);
PdfDocument print_wpqr_pdf(const Json& wpqr_record, const std::optional<Json>& rwt_record,
                           const std::string& locale, const CompanyPdfSettings& company);

// ---- generators and their pieces ----------------------------------------------------------

std::string generate_wps_pdf(const Json& wps, const std::string& locale = "de",
                             const std::optional<std::string>& company_logo = std::nullopt,
                             const std::optional<std::string>& joint_svg = std::nullopt,
                             const std::optional<std::string>& sequence_svg = std::nullopt,
                             const std::string& length_unit = "mm",
                             const std::string& temp_unit = "\u00b0C");
std::string generate_wpqr_pdf(const Json& wpqr, const std::string& locale = "de",
                              const std::optional<std::string>& company_logo = std::nullopt);

// The template contexts (what generate_* renders).
Json wps_pdf_context(const Json& wps, const std::string& locale,
                      const std::optional<std::string>& company_logo,
                      const std::optional<std::string>& joint_svg,
                      const std::optional<std::string>& sequence_svg,
                      const std::string& length_unit, const std::string& temp_unit);
Json wpqr_pdf_context(const Json& wpqr, const std::string& locale,
                       const std::optional<std::string>& company_logo);

// raupe_von/raupe_bis folded into raupe in lagen, schweisszusaetze, schutzgase, weitere_infos.
Json normalize_bead_ranges(Json record);
// CSS font size of the title box.
std::string titel_font_size(const Json& titel);
// {length_unit, temp_unit} from the record's unit_system, else the company's.
std::pair<std::string, std::string> pdf_units(const Json& record,
                                               const std::string& company_unit_system);
// "<prefix><number or id>.pdf" with / \ ? % * : | " < > (and control characters) as "_".
std::string pdf_file_name(const std::string& prefix, const Json& record,
                           const std::string& number_key);
// Content-Disposition value: inline; filename="<ASCII form>" plus filename*=UTF-8''<name> when
// the name holds characters outside ASCII.
std::string pdf_content_disposition(const std::string& file_name);

}  // namespace tavrin::pdf
