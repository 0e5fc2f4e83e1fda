#pragma once
// The EN ISO WPS table (`wps_documents`, record WpsDocument): every WPS, preliminary WPS
// ("pwps") and record of weld test ("rwt") of the system, with
// German column names that the API, the import and the PDFs share.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

extern const db::TableSchema kWpsDocuments;

// Workflow status of a document, in workflow order. The WPS table stores the upper-case member
// name ("DRAFT"); every JSON representation carries the lower-case word ("draft").
enum class WpsStatus { Draft, Created, Reviewed, Approved };

const std::vector<WpsStatus>& all_wps_statuses();
std::string wps_status_api(WpsStatus s);     // "draft"
std::string wps_status_stored(WpsStatus s);  // "DRAFT"
std::optional<WpsStatus> wps_status_from_api(std::string_view api);  // exact lower-case word
// Any case ("DRAFT", and "reviewed" as the schema upgrade writes it).
std::optional<WpsStatus> wps_status_from_stored(std::string_view stored);
// The API form of a stored status text. Rows of earlier versions may hold texts that are no
// member: they are answered lower-cased as they are, so reads and lists never fail on them.
std::string wps_status_api_from_stored(const nlohmann::ordered_json& stored);

// Full representation (WpsRead) and list item (WpsListItem, `locked_by_wpqr` false) of a stored
// row; the row needs the columns that the representation names.
nlohmann::ordered_json wps_read(db::Row row);
nlohmann::ordered_json wps_list_item(const db::Row& row);
// The columns a list item is built from (for SELECT lists).
const std::vector<std::string>& wps_list_columns();

// Validates a create (WpsCreate) or update (WpsUpdate) body: generic column rules plus the
// declared fields of the four item arrays (missing ones filled with "", non-texts refused) and,
// on update, `status` as one of the four words, converted to its stored form. Throws
// http::ValidationError (422) with every fault.
nlohmann::ordered_json parse_wps_create(nlohmann::ordered_json body);
nlohmann::ordered_json parse_wps_update(nlohmann::ordered_json body);

// Locks by WPQR references. A "rwt" is locked while a WPQR's `record_of_weld_test_ref` names
// its number, a "pwps" while a `pwps_ref` does.
struct WpqrReferences {
    std::set<std::string> rwt;   // "rwt" numbers that some WPQR refers to
    std::set<std::string> pwps;  // "pwps" numbers that some WPQR refers to
    bool locks(const std::string& document_type, const std::string& wps_nr) const;
};
// Looks up which of the given numbers WPQRs refer to (empty numbers are never locked).
WpqrReferences wpqr_references(db::Session& s, const std::vector<std::string>& rwt_numbers,
                               const std::vector<std::string>& pwps_numbers);
bool wps_locked_by_wpqr(db::Session& s, const std::string& document_type, const std::string& wps_nr);
// Sets `locked_by_wpqr` on every item of a list (objects with the document type and number
// under the given keys), with one look-up for the whole page.
void mark_locked_by_wpqr(db::Session& s, nlohmann::ordered_json& items, const std::string& type_key = "document_type",
                         const std::string& nr_key = "wps_nr");

void register_wps_tables();

}  // namespace tavrin::records
