/*
 * Turns an ASME or AWS procedure record into PDF bytes by building a JSON context and rendering
 * the HTML template of its family with it. The print functions run the whole chain in print:
 * module set-up, sketches, units, rendering, document info, file name. The generate functions take
 * ready sketches and units from the caller and enter at generate, where both routes meet. The
 * table in family ties each ProcedureKind to its template, record keys and labels, so the code in
 * between stays shared.
 */
#include "backend/pdf_export/asme_aws_pdf.hpp"

#include "backend/core/log.hpp"
#include "backend/pdf_export/status.hpp"
#include "backend/pdf_export/templating/template.hpp"
#include "backend/pdf_export/translations.hpp"
#include "backend/pdf_export/wps_helpers.hpp"

namespace tavrin::pdf {

namespace {

// Namespace scope matters: member hands out references to this value, so it has to outlive each
// call.
const Json kNull;

// Returns a reference into obj or to kNull, without copying, so obj must outlive the result. A
// non-object obj gives null instead of an exception, which lets callers look up keys unchecked.
const Json& member(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// Null, missing or wrongly typed columns become an empty array, so the context key keeps its kind:
// an object stored under "tests" yields [].
Json array_or_empty(const Json& v) { return v.is_array() ? v : Json::array(); }
Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

// Missing and empty drawings both become "", so the template needs one test only; other text is
// passed on as a markup value.
templating::Value markup_or_empty(const std::optional<std::string>& s) {
    if (!s || s->empty()) return "";
    return templating::markup(*s);
}

// The pointers refer to string literals, so a Family can be copied or referenced freely.
// number_key serves twice, for the document info and for the file name.
struct Family {
    const char* template_name;
    const char* record_key;  // the record's name in the template
    const char* number_key;
    const char* file_prefix;
    const char* kind_label;  // in log messages
};

// The entries are function-local statics, so the returned reference stays valid after the call.
const Family& family(ProcedureKind kind) {
    static const Family kAsmeWps{"asme_wps_pdf.html", "wps", "wps_nr", "ASME_WPS_", "ASME WPS"};
    static const Family kAsmePqr{"asme_pqr_pdf.html", "pqr", "pqr_nr", "ASME_PQR_", "ASME PQR"};
    static const Family kAwsWps{"aws_wps_pdf.html", "wps", "wps_nr", "AWS_WPS_", "AWS WPS"};
    static const Family kAwsPqr{"aws_pqr_pdf.html", "pqr", "pqr_nr", "AWS_PQR_", "AWS PQR"};
    switch (kind) {
        case ProcedureKind::AsmeWps: return kAsmeWps;
        case ProcedureKind::AsmePqr: return kAsmePqr;
        case ProcedureKind::AwsWps: return kAwsWps;
        case ProcedureKind::AwsPqr: return kAwsPqr;
    }
    // Reached only by a value outside the four enumerators. Leaving out a default case lets
    // compilers warn when a new enumerator has no entry.
    return kAsmeWps;
}

// An empty object counts as no configuration: null, [] and {} all give false.
bool non_empty_object(const Json& v) { return v.is_object() && !v.empty(); }

// Searches the whole text, since an XML declaration may precede the root element: "<?xml ...?><svg
// ..." passes.
bool is_svg(const std::optional<std::string>& s) {
    return s && s->find("<svg") != std::string::npos;
}

// Catches nothing, so the generate functions pass on failures with their own type, while print
// wraps them.
std::string generate(ProcedureKind kind, const Json& record, const std::string& locale,
                     const std::optional<std::string>& company_logo,
                     const std::optional<std::string>& joint_svg,
                     const std::optional<std::string>& sequence_svg,
                     const std::string& length_unit, const std::string& temp_unit) {
    Json ctx = procedure_pdf_context(kind, record, locale, company_logo, joint_svg, sequence_svg,
                                      length_unit, temp_unit);
    return render_template_pdf(family(kind).template_name, ctx);
}

PdfDocument print(ProcedureKind kind, const Json& record, const std::string& locale,
                  const CompanyPdfSettings& company) {
    const Family& f = family(kind);
    // Stays outside the try so that a module failure keeps its type; the handler below would turn
    // a std::exception into PdfGenerationError.
    ensure_pdf_module();
    PdfDocument doc;
    try {
        // Drawing errors derived from std::exception are handled in procedure_sketches, so a bad
        // sketch does not end the print here.
        SketchPair sketches = procedure_sketches(record, f.kind_label);
        auto [length_unit, temp_unit] = pdf_units(record, company.unit_system);
        std::optional<std::string> logo;
        if (!company.logo_data_url.empty()) logo = company.logo_data_url;
        doc.bytes = generate(kind, record, locale, logo, sketches.joint_svg, sketches.sequence_svg,
                             length_unit, temp_unit);
        // The record's own company_name wins; organization_name is read only when the first has an
        // empty text form.
        std::string record_company = text_form(member(record, "company_name"));
        if (record_company.empty()) record_company = text_form(member(record, "organization_name"));
        // Works on the rendered bytes and replaces them, so it has to follow generate.
        doc.bytes = with_document_info(doc.bytes, company, record_company, f.kind_label,
                                        text_form(member(record, f.number_key)));
    } catch (const std::exception& e) {
        log::get("pdf_export")->error("{} PDF generation failed: {}", f.kind_label, e.what());
        // Only the message survives the rewrap, so the log line above is written first, with the
        // family's label.
        throw PdfGenerationError(e.what());
    }
    doc.file_name = pdf_file_name(f.file_prefix, record, f.number_key);
    return doc;
}

}  // namespace

std::string procedure_module_error_detail(const PdfModuleError& e) {
    return "PDF module could not be loaded: " + e.cause();
}

// Works in three stages: draw both sketches, apply the configured rotation and zoom, then fit them
// to the page. Without a usable configuration both members stay as SketchPair initialises them.
SketchPair procedure_sketches(const Json& record, const std::string& kind_label) {
    SketchPair p;
    const Json& cfg = member(record, "joint_design_config");
    if (!non_empty_object(cfg)) return p;
    // Each step keeps what the steps before it made; a failure ends the drawing work only.
    try {
        p.joint_svg = generate_joint_svg(record, true);
        // This second drawing is only the input of the sequence sketch and is not returned.
        std::optional<std::string> plain = generate_joint_svg(record, false);
        p.sequence_svg = generate_sequence_svg(record, plain);
        // Each assignment happens after its call has returned, so a throw leaves the previous
        // drawing intact. If generate_sequence_svg throws, joint_svg is kept as first drawn,
        // neither rotated nor fitted.
        if (is_svg(p.joint_svg)) p.joint_svg = apply_svg_rotation_zoom(*p.joint_svg, cfg);
        if (is_svg(p.sequence_svg)) p.sequence_svg = apply_svg_rotation_zoom(*p.sequence_svg, cfg);
        // Fitting comes last because it has to see the drawing as rotation and zoom left it.
        if (is_svg(p.joint_svg)) p.joint_svg = fit_svg_for_pdf(*p.joint_svg);
        if (is_svg(p.sequence_svg)) p.sequence_svg = fit_svg_for_pdf(*p.sequence_svg);
    } catch (const std::exception& e) {
        log::get("pdf_export")
            ->warn("SVG generation failed for {} {}: {}", kind_label,
                   text_form(member(record, "id")), e.what());
    }
    return p;
}

// Fills the keys common to the four families first, then adds the test tables of the two PQR
// kinds.
Json procedure_pdf_context(ProcedureKind kind, const Json& record_in, const std::string& locale,
                            const std::optional<std::string>& company_logo,
                            const std::optional<std::string>& joint_svg,
                            const std::optional<std::string>& sequence_svg,
                            const std::string& length_unit, const std::string& temp_unit) {
    const Family& f = family(kind);
    DotDict t = load_translations(locale);
    // A record that is not an object is replaced by {}, so the lookups below find nothing and fall
    // back to empty values.
    const Json record = record_in.is_object() ? record_in : Json::object();
    const std::string status = status_text(record);

    Json ctx = Json::object();
    // The key is "wps" or "pqr", shared by the ASME and AWS templates of the same sort.
    ctx[f.record_key] = record;
    ctx["t"] = t.json();
    ctx["locale"] = locale;
    // A missing and an empty logo both become null.
    if (company_logo && !company_logo->empty()) {
        ctx["company_logo"] = *company_logo;
    } else {
        ctx["company_logo"] = nullptr;
    }
    ctx["joint_svg"] = markup_or_empty(joint_svg);
    ctx["sequence_svg"] = markup_or_empty(sequence_svg);
    ctx["status_color"] = get_status_color(status);
    // Uses the same translations as ctx["t"], so the label follows the locale of the form.
    ctx["status_label"] = get_status_label(status, t);
    ctx["length_unit"] = length_unit;
    ctx["temp_unit"] = temp_unit;
    // These keys repeat columns of the record with their kind guaranteed; the copy under "pqr"
    // keeps the raw values. WPS kinds take neither branch.
    if (kind == ProcedureKind::AsmePqr) {
        ctx["tensile_tests"] = array_or_empty(member(record, "tensile_tests"));
        ctx["guided_bend_tests"] = array_or_empty(member(record, "guided_bend_tests"));
        ctx["toughness_tests"] = array_or_empty(member(record, "toughness_tests"));
        ctx["fillet_weld_test"] = object_or_empty(member(record, "fillet_weld_test"));
        ctx["other_tests"] = object_or_empty(member(record, "other_tests"));
    } else if (kind == ProcedureKind::AwsPqr) {
        ctx["tests"] = array_or_empty(member(record, "tests"));
        ctx["tensile_tests"] = array_or_empty(member(record, "tensile_tests"));
        ctx["toughness_sections"] = array_or_empty(member(record, "toughness_sections"));
        ctx["certification"] = object_or_empty(member(record, "certification"));
    }
    return ctx;
}

// Like its three siblings, fixes only the kind. Default arguments stand in the header, and no
// document info or file name is added on this route.
std::string generate_asme_wps_pdf(const Json& record, const std::string& locale,
                                  const std::optional<std::string>& company_logo,
                                  const std::optional<std::string>& joint_svg,
                                  const std::optional<std::string>& sequence_svg,
                                  const std::string& length_unit, const std::string& temp_unit) {
    return generate(ProcedureKind::AsmeWps, record, locale, company_logo, joint_svg, sequence_svg,
                    length_unit, temp_unit);
}

std::string generate_aws_wps_pdf(const Json& record, const std::string& locale,
                                 const std::optional<std::string>& company_logo,
                                 const std::optional<std::string>& joint_svg,
                                 const std::optional<std::string>& sequence_svg,
                                 const std::string& length_unit, const std::string& temp_unit) {
    return generate(ProcedureKind::AwsWps, record, locale, company_logo, joint_svg, sequence_svg,
                    length_unit, temp_unit);
}

std::string generate_asme_pqr_pdf(const Json& record, const std::string& locale,
                                  const std::optional<std::string>& company_logo,
                                  const std::optional<std::string>& joint_svg,
                                  const std::optional<std::string>& sequence_svg,
                                  const std::string& length_unit, const std::string& temp_unit) {
    return generate(ProcedureKind::AsmePqr, record, locale, company_logo, joint_svg, sequence_svg,
                    length_unit, temp_unit);
}

std::string generate_aws_pqr_pdf(const Json& record, const std::string& locale,
                                 const std::optional<std::string>& company_logo,
                                 const std::optional<std::string>& joint_svg,
                                 const std::optional<std::string>& sequence_svg,
                                 const std::string& length_unit, const std::string& temp_unit) {
    return generate(ProcedureKind::AwsPqr, record, locale, company_logo, joint_svg, sequence_svg,
                    length_unit, temp_unit);
}

// The print functions differ only in the kind, which selects template, number column and file
// prefix through family.
PdfDocument print_asme_wps_pdf(const Json& record, const std::string& locale,
                               const CompanyPdfSettings& company) {
    return print(ProcedureKind::AsmeWps, record, locale, company);
}
PdfDocument print_asme_pqr_pdf(const Json& record, const std::string& locale,
                               const CompanyPdfSettings& company) {
    return print(ProcedureKind::AsmePqr, record, locale, company);
}
PdfDocument print_aws_wps_pdf(const Json& record, const std::string& locale,
                              const CompanyPdfSettings& company) {
    return print(ProcedureKind::AwsWps, record, locale, company);
}
PdfDocument print_aws_pqr_pdf(const Json& record, const std::string& locale,
                              const CompanyPdfSettings& company) {
    return print(ProcedureKind::AwsPqr, record, locale, company);
}

}  // namespace tavrin::pdf
