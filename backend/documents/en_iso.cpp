// The EN ISO families: WPS documents of every document type ("wps", "pwps", "rwt"), locked while
// a WPQR refers to them, and WPQRs, frozen while approved, with their attachments.
#include <fmt/format.h>

#include "backend/access/sessions.hpp"
#include "backend/documents/en_iso.hpp"
#include "backend/documents/family.hpp"
#include "backend/http/errors.hpp"
#include "backend/pdf_export/wps_pdf.hpp"
#include "backend/records/record.hpp"
#include "backend/records/status_rules.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/records/wps.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::documents {

namespace {

// Turns the word into a status and back, so the filter gets the API spelling whatever accepted
// form came in. An unknown word is refused with an error that names the query parameter and
// repeats the value.
std::string wps_list_status(const std::string& status) {
    auto s = records::wps_status_from_api(status);
    if (!s) {
        http::ValidationError errors;
        errors.add("enum", json::array({"query", "status"}), "Input should be 'draft', 'created', 'reviewed' or 'approved'",
                   status, json{{"expected", "'draft', 'created', 'reviewed' or 'approved'"}});
        throw errors;
    }
    // Rows of earlier versions may hold the word in another case: the filter compares LOWER(status).
    return records::wps_status_api(*s);
}

// Decides what a copy becomes. Without target_type it is an "rwt"; "pwps" yields the suffix
// "-pWPS" and "wps" yields "-Copy". The type is written into values here, replacing the one taken
// from the source.
std::string wps_copy_suffix(http::Request& rq, const db::Row& src, json& values) {
    auto target_type = rq.query("target_type").value_or("rwt");
    values["document_type"] = target_type;
    // Only an RWT records the row it was made from.
    if (target_type == "rwt") values["source_pwps_id"] = src.at("id");
    if (target_type == "rwt") return "-RWT";
    if (target_type == "pwps") return "-pWPS";
    if (target_type == "wps") return "-Copy";
    // Any other type is upper-cased for the suffix alone: "abc" gives "-ABC", while document_type
    // keeps "abc".
    return "-" + ascii_upper(target_type);
}

DocumentFamily make_wps() {
    DocumentFamily f;
    f.kind = "wps";
    f.title = "WPS";
    f.prefix = "/api/wps";
    f.id_param = "wps_id";
    f.table = &records::kWpsDocuments;
    f.group = Group::Wps;
    f.number = "wps_nr";
    f.label = "bezeichnung";
    f.not_found = "WPS not found";
    f.audit_kind = "wps";
    f.search = {"wps_nr", "bezeichnung", "schweissprozess", "grundwerkstoff_1", "nahtart"};
    f.sortable = {"status",      "wps_nr",         "nahtart",         "created_at",       "updated_at",
                  "bezeichnung", "werkstoffdicke", "schweissprozess", "grundwerkstoff_1", "schweissposition"};
    f.status_stored_upper = true;
    f.list_columns = records::wps_list_columns();
    // A non-empty text is what makes the number unique; the number replaces "{}".
    f.number_taken = "Document number '{}' already exists";
    f.check_nr = NumberCheck::ExistsWithIds;
    f.batch_move = true;
    f.duplicate = true;
    // This replaces the default list rather than adding to it, so id, status and the timestamps
    // have to be named again beside titel and created_by.
    f.not_copied = {"id", "titel", "status", "created_at", "created_by", "updated_at"};
    f.numbering = settings::NumberingFamily::Wps;
    f.merged_status_sql = "LOWER(status)";
    // SQLite uses an expression index only when the query contains the same expression, so this
    // text and merged_status_sql must change together.
    f.extra_indexes = {{"status_lower", "LOWER(status)", {"status"}}};
    f.document_type_column = "document_type";
    // A failing statistics query is not skipped for this table, so the failure is not hidden
    // behind incomplete counts.
    f.guarded_stats = false;

    auto& h = f.hooks;
    h.parse_create = records::parse_wps_create;
    h.parse_update = records::parse_wps_update;
    // read is left unset and falls back to this form, so answers, comparisons and audit snapshots
    // all use it.
    h.api = records::wps_read;
    h.list_item = records::wps_list_item;
    h.list_status = wps_list_status;
    h.status_api = [](const json& stored) { return records::wps_status_api_from_stored(stored); };
    h.list_filters = [](const http::Request& rq, http::SqlFilter& filter) {
        // Without the parameter the list holds documents of every type.
        if (auto type = rq.query("document_type")) filter.add("document_type = ?", {*type});
    };
    h.mark_page = [](db::Session& s, json& items) { records::mark_locked_by_wpqr(s, items); };
    h.before_create = [](http::Request& rq, json& values) {
        // The session's username overwrites a created_by already in values; without a session
        // values stays as it is.
        if (auto session = access::get_current_user_optional(rq)) values["created_by"] = session->username;
    };
    // The lock is looked up by type and number, not by id, using the stored row, so a new number
    // in the request cannot change the result. A locked "rwt" answers "RWT is referenced by a WPQR
    // and cannot be edited".
    h.check_update = [](db::Session& s, const db::Row& row) {
        auto type = text_of(row, "document_type");
        if (records::wps_locked_by_wpqr(s, type, text_of(row, "wps_nr")))
            throw http::HttpError(409, ascii_upper(type) + " is referenced by a WPQR and cannot be edited");
    };
    h.prepare_copy = wps_copy_suffix;
    // The same lock as for updates, with fixed wording: every type other than "rwt" is reported as
    // pWPS.
    h.before_delete = [](http::Request& rq, const db::Row& row) {
        auto type = text_of(row, "document_type");
        if (records::wps_locked_by_wpqr(rq.db(), type, text_of(row, "wps_nr")))
            throw http::HttpError(409, type == "rwt" ? "RWT is referenced by a WPQR and cannot be deleted"
                                                     : "pWPS is referenced by a WPQR and cannot be deleted");
    };
    h.pdf = print_wps;
    return f;
}

DocumentFamily make_wpqr() {
    DocumentFamily f;
    f.kind = "wpqr";
    f.title = "WPQR";
    f.prefix = "/api/wpqr";
    f.id_param = "wpqr_id";
    f.table = &records::kWpqr;
    f.group = Group::Wpqr;
    f.number = "wpqr_nr";
    f.label = "manufacturer";
    // The column's name departs from the default "rev".
    f.revision = "revision";
    f.not_found = "WPQR not found";
    f.audit_kind = "wpqr";
    f.search = {"wpqr_nr", "standard", "manufacturer"};
    f.sortable = {"status", "wpqr_nr", "revision", "standard", "created_at", "updated_at", "manufacturer"};
    f.list_columns = records::wpqr_list_columns();
    f.number_taken = "WPQR number '{}' already exists";
    // A request that both takes a used number and sets a status the user may not set gets the
    // number conflict first.
    f.number_check_first = true;
    f.check_nr = NumberCheck::Exists;
    f.batch_move = true;
    f.duplicate = true;
    f.audit_duplicate = true;
    f.numbering = settings::NumberingFamily::Wpqr;
    f.standard_column = "standard";
    // The lock marks of WPS lists look up these references.
    f.extra_indexes = {{"record_of_weld_test_ref", "record_of_weld_test_ref", {"record_of_weld_test_ref"}},
                       {"pwps_ref", "pwps_ref", {"pwps_ref"}}};
    f.guarded_stats = false;

    auto& h = f.hooks;
    h.parse_create = records::parse_wpqr_create;
    h.parse_update = records::parse_wpqr_update;
    // Only the full answer is special here. api stays unset, so comparisons and audit snapshots
    // use the default form with every column.
    h.read = records::wpqr_read;
    h.list_item = records::wpqr_list_item;
    // An approved record is frozen until a request moves it to another status.
    h.frozen = [](const db::Row& row, const json& values) {
        auto stored = text_of(row, "status");
        // A request without a status counts as keeping the stored one. For an approved row,
        // {"manufacturer": "X"} gives approved and approved, so nothing changes; {"status":
        // "draft", "manufacturer": "X"} is not frozen. A draft being approved is not frozen
        // either, so its other members can change in the same request.
        auto next = values.contains("status") ? text_of(values, "status") : stored;
        return records::same_status(stored, "approved") && records::same_status(next, "approved");
    };
    // Runs while the row is still at hand, since the attachments are found through it.
    h.before_delete = delete_wpqr_attachments;
    h.pdf = print_wpqr;
    h.extra_routes = mount_wpqr_attachments;
    return f;
}

}  // namespace

// The description is made once, on the first call, and later calls return the same object;
// families() keeps its address.
const DocumentFamily& wps_family() {
    static const DocumentFamily f = make_wps();
    return f;
}

const DocumentFamily& wpqr_family() {
    static const DocumentFamily f = make_wpqr();
    return f;
}

void mount_wps(http::Router& router) { mount_family(router, wps_family()); }
// The attachment routes come along through extra_routes and need no call here.
void mount_wpqr(http::Router& router) { mount_family(router, wpqr_family()); }

}  // namespace tavrin::documents
