/*
 * Builds the template contexts of the WPQ and WOPQ certificates and renders them to PDF bytes.
 * base_context supplies what both forms share, then each context function adds its own variables.
 * Nested columns go through member, so the template gets the expected kind even when a column is
 * null.
 */
#include "backend/pdf_export/asme_wpq_pdf.hpp"

#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/translations.hpp"

namespace tavrin::pdf {

using Json = nlohmann::ordered_json;

namespace {

// A member of the record, or an empty value of its kind when null or of another kind.
Json member(const Json& record, const char* key, bool array) {
    // find reports "not found" for a missing key and also for a record that is not an object, so
    // neither case throws.
    auto it = record.find(key);
    // The kind must match the flag: "results" holding null gives {}, and "wps_followed" holding {}
    // gives [].
    if (it != record.end() && (array ? it->is_array() : it->is_object())) return *it;
    return array ? Json::array() : Json::object();
}

// kind serves both as a context key and as the value of "kind", so it must differ from the other
// keys set here, or one entry would overwrite the other.
Json base_context(const Json& record, const Json& welder, const std::string& locale,
                  const std::optional<std::string>& company_logo, const char* kind) {
    Json ctx = Json::object();
    ctx["t"] = load_translations(locale).json();
    ctx["locale"] = locale;
    // Only an absent logo becomes null; an empty text is passed on as it is.
    ctx["company_logo"] = company_logo ? Json(*company_logo) : Json();
    ctx[kind] = record;
    // The two forms share one layout, which reads the record under one name.
    ctx["record"] = record;
    ctx["kind"] = kind;
    ctx["welder"] = welder;
    ctx["results"] = member(record, "results", false);
    ctx["certification"] = member(record, "certification", false);
    ctx["validity_extensions"] = member(record, "validity_extensions", true);
    ctx["wps_followed"] = member(record, "wps_followed", true);
    return ctx;
}

}  // namespace

Json asme_wpq_context(const Json& wpq, const Json& welder, const std::string& locale,
                       const std::optional<std::string>& company_logo) {
    Json ctx = base_context(wpq, welder, locale, company_logo, "wpq");
    ctx["testing_variables"] = member(wpq, "testing_variables", false);
    return ctx;
}

// The last argument of member states the expected kind: the variables are objects, while positions
// and the filler metal columns are lists.
Json asme_wopq_context(const Json& wopq, const Json& welder, const std::string& locale,
                        const std::optional<std::string>& company_logo) {
    Json ctx = base_context(wopq, welder, locale, company_logo, "wopq");
    ctx["auto_variables"] = member(wopq, "auto_variables", false);
    ctx["manual_variables"] = member(wopq, "manual_variables", false);
    ctx["positions"] = member(wopq, "positions", true);
    ctx["filler_metal_sfa"] = member(wopq, "filler_metal_sfa", true);
    ctx["filler_metal_classification"] = member(wopq, "filler_metal_classification", true);
    return ctx;
}

// Rendering uses the context unchanged, so asme_wpq_context shows exactly what the template
// receives.
std::string generate_asme_wpq_pdf(const Json& wpq, const Json& welder, const std::string& locale,
                                  const std::optional<std::string>& company_logo) {
    return render_template_pdf("asme_wpq_pdf.html", asme_wpq_context(wpq, welder, locale, company_logo));
}

std::string generate_asme_wopq_pdf(const Json& wopq, const Json& welder, const std::string& locale,
                                   const std::optional<std::string>& company_logo) {
    return render_template_pdf("asme_wopq_pdf.html", asme_wopq_context(wopq, welder, locale, company_logo));
}

}  // namespace tavrin::pdf
