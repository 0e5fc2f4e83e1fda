// The ASME IX and AWS D1.1 families: the same road as the EN ISO documents, without audit
// entries, number uniqueness or document types; only the PQR families duplicate.
#include "backend/db/engine.hpp"
#include "backend/documents/family.hpp"
#include "backend/documents/routers.hpp"
#include "backend/pdf_export/asme_aws_pdf.hpp"
#include "backend/records/asme_aws.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::documents {

namespace {

// What sets one family apart; make fills in everything the four share. The accessors pass a
// temporary and record is a reference, so the finished DocumentFamily must not keep a pointer or
// reference to a Differences or its members.
struct Differences {
    const records::AsmeAwsFamily& record;
    const char* kind;
    const char* title;
    const char* prefix;
    Group group;
    bool duplicate;
    settings::NumberingFamily counter;
    pdf::PdfDocument (*print)(const pdf::Json&, const std::string&, const pdf::CompanyPdfSettings&);
};

// Fields not set here keep the defaults of DocumentFamily: audit_kind and number_taken stay empty,
// which switches off audit entries and the uniqueness check, and check_nr stays None.
DocumentFamily make(const Differences& d) {
    DocumentFamily f;
    f.kind = d.kind;
    f.title = d.title;
    f.prefix = d.prefix;
    f.id_param = "doc_id";
    f.table = d.record.table;
    f.group = d.group;
    f.number = d.record.number;
    f.label = d.record.label;
    f.not_found = std::string(d.title) + " not found";
    f.search = {d.record.number, d.record.label};
    // sortable stays empty: any column of the table sorts.
    f.folder_root_is_zero = false;  // folder_id is compared as given
    // The number and label columns come from the record description and may differ by family; the
    // other names are fixed, so each of the four tables must have them.
    f.list_columns = {"id", "folder_id", "status", d.record.number, "rev", d.record.label, "created_at", "updated_at"};
    f.duplicate = d.duplicate;
    f.write_unchanged = true;
    f.numbering = d.counter;
    f.hooks.before_create = [](http::Request&, json& values) {
        // The contains test comes first because operator[] on a mutable json would insert a null
        // "status" for an absent key. Only "" becomes "draft"; an absent or null status passes
        // through unchanged.
        if (values.contains("status") && values["status"] == "") values["status"] = "draft";
    };
    // print is copied into the closure because the hook outlives d. The session is unused: these
    // PDFs are made from the record, the locale and the company settings alone.
    f.hooks.pdf = [print = d.print](db::Session&, const json& record, const std::string& locale,
                                    const pdf::CompanyPdfSettings& company) { return print(record, locale, company); };
    // Without this hook the 500 answer would carry the error's own text.
    f.hooks.pdf_module_error = pdf::procedure_module_error_detail;
    return f;
}

}  // namespace

// Built on the first call and kept until the program ends, so its address stays valid for the
// pointers in families().
const DocumentFamily& asme_wps_family() {
    static const DocumentFamily f = make({records::asme_wps_family(), "asme_wps", "ASME WPS", "/api/asme-wps",
                                          Group::Wps, false, settings::NumberingFamily::AsmeWps,
                                          pdf::print_asme_wps_pdf});
    return f;
}
// Group::Wpqr places these records beside the EN ISO WPQRs in the merged lists and statistics.
const DocumentFamily& asme_pqr_family() {
    static const DocumentFamily f = make({records::asme_pqr_family(), "asme_pqr", "ASME PQR", "/api/asme-pqr",
                                          Group::Wpqr, true, settings::NumberingFamily::AsmePqr,
                                          pdf::print_asme_pqr_pdf});
    return f;
}
const DocumentFamily& aws_wps_family() {
    static const DocumentFamily f = make({records::aws_wps_family(), "aws_wps", "AWS WPS", "/api/aws-wps",
                                          Group::Wps, false, settings::NumberingFamily::AwsWps,
                                          pdf::print_aws_wps_pdf});
    return f;
}
const DocumentFamily& aws_pqr_family() {
    static const DocumentFamily f = make({records::aws_pqr_family(), "aws_pqr", "AWS PQR", "/api/aws-pqr",
                                          Group::Wpqr, true, settings::NumberingFamily::AwsPqr,
                                          pdf::print_aws_pqr_pdf});
    return f;
}

// The PDF route takes a call of its own, after the common routes.
void mount_asme_wps(http::Router& router) {
    mount_family(router, asme_wps_family());
    mount_family_pdf(router, asme_wps_family());
}
void mount_asme_pqr(http::Router& router) {
    mount_family(router, asme_pqr_family());
    mount_family_pdf(router, asme_pqr_family());
}
void mount_aws_wps(http::Router& router) {
    mount_family(router, aws_wps_family());
    mount_family_pdf(router, aws_wps_family());
}
void mount_aws_pqr(http::Router& router) {
    mount_family(router, aws_pqr_family());
    mount_family_pdf(router, aws_pqr_family());
}

// The first call also builds the six descriptions. Their order is the merged-list order, so a new
// family belongs inside its group's row. The WPQ and WOPQ families are not listed and stay out of
// whatever loops over this list.
const std::vector<const DocumentFamily*>& families() {
    static const std::vector<const DocumentFamily*> all = {&wps_family(),  &asme_wps_family(), &aws_wps_family(),
                                                           &wpqr_family(), &asme_pqr_family(), &aws_pqr_family()};
    return all;
}

}  // namespace tavrin::documents
