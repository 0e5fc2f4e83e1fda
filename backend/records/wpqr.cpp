/*
 * Defines the tables for WPQRs and their attached documents, and turns stored rows into API JSON
 * and request bodies into column values. Both directions are driven by the two schemas, so the
 * names, types and flags there shape what a client may send and what it gets back. The full
 * representation goes further and queries the session for the attachment count and for the
 * approval of the two WPS documents that the row names by text. List items are built from the row
 * alone. Registration hands both schemas and the attachment folder to their registries.
 */
#include "backend/records/wpqr.hpp"

#include <fmt/format.h>

#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/attachment_folders.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wps.hpp"

namespace tavrin::records {

using namespace db;
using json = nlohmann::ordered_json;

namespace {
// Shape tags for the JSON columns below: a list column takes Array, a single group of named values
// takes Object.
const AsKind Array{Kind::JsonArray};
const AsKind Object{Kind::JsonObject};
}  // namespace

// `pwps_ref` and `record_of_weld_test_ref` are plain texts that are matched against
// `wps_documents.wps_nr`, not foreign keys, so the database neither checks them nor follows a
// renumbered document. Thickness, temperature and heat input limits are texts as well, so SQL
// would compare them as text: "10" sorts before "9". The default status is lower-case here, while
// the WPS table stores "DRAFT". Deleting a folder keeps its WPQRs and clears their `folder_id`.
const TableSchema kWpqr{"wpqr", {
    {"id", sql::Integer, PrimaryKey},
    {"folder_id", sql::Integer, Nullable, Index, ForeignKey{"folders.id", OnDelete::SetNull}},
    {"status", sql::Varchar(20), NotNull, Default{"draft"}, NoCreate},
    {"standard", sql::Varchar(50), NotNull},
    {"wpqr_nr", sql::Varchar(100), NotNull},
    {"reference", sql::Varchar(200)},
    {"revision_date", sql::Varchar(50)},
    {"revision", sql::Varchar(50), NotNull, Default{"0"}},
    {"manufacturer", sql::Varchar(300)},
    {"referred_standards", sql::Json, Array},
    {"notified_body", sql::Varchar(300)},
    {"address", sql::Varchar(500)},
    {"reference_specification", sql::Varchar(300)},
    {"date_of_issue", sql::Varchar(50)},
    {"testing_level", sql::Varchar(10)},
    {"approval_test_ped", sql::Boolean, NotNull, Default{false}},
    {"is_impact_test_required", sql::Boolean},
    {"is_hardness_test_required", sql::Boolean},
    {"delivery_condition", sql::Varchar(50)},
    {"weld_metal_thickness_actual", sql::Json, Object},
    {"welding_processes", sql::Json, Array},
    {"welding_process_type", sql::Varchar(100)},
    {"joint_types", sql::Json, Array},
    {"weld_details", sql::Json, Array},
    {"welding_positions", sql::Json, Array},
    {"material_groups", sql::Json, Array},
    {"material_thickness_min", sql::Varchar(20)},
    {"material_thickness_max", sql::Varchar(20)},
    {"pipe_diameter_min", sql::Varchar(20)},
    {"pipe_diameter_max", sql::Varchar(20)},
    {"weld_metal_thickness_min", sql::Varchar(20)},
    {"weld_metal_thickness_max", sql::Varchar(20)},
    {"throat_thickness_min", sql::Varchar(20)},
    {"throat_thickness_max", sql::Varchar(20)},
    {"roq_notes", sql::Text},
    {"filler_trade_name", sql::Varchar(200)},
    {"filler_size", sql::Varchar(100)},
    {"filler_classification", sql::Varchar(300)},
    {"flux_designation", sql::Varchar(200)},
    {"filler_type", sql::Varchar(200)},
    {"shielding_gas", sql::Varchar(200)},
    {"backing_gas", sql::Varchar(200)},
    {"preheat_temp_min", sql::Varchar(20)},
    {"interpass_temp_min", sql::Varchar(20)},
    {"interpass_temp_max", sql::Varchar(20)},
    {"post_heating", sql::Varchar(200)},
    {"pwht", sql::Varchar(200)},
    {"metal_transfer_mode", sql::Json, Array},
    {"current_polarity", sql::Varchar(100)},
    {"heat_input_min", sql::Varchar(20)},
    {"heat_input_max", sql::Varchar(20)},
    {"single_multi_run", sql::Varchar(50)},
    {"waveform_control", sql::Varchar(100)},
    {"other_information", sql::Text},
    {"pwps_ref", sql::Varchar(300)},
    {"record_of_weld_test_ref", sql::Varchar(300)},
    {"test_reference", sql::Varchar(200)},
    {"examining_body", sql::Varchar(300)},
    {"ndt_visual", sql::Varchar(20)},
    {"ndt_penetrant", sql::Varchar(20)},
    {"ndt_ultrasonic", sql::Varchar(20)},
    {"ndt_magnetic", sql::Varchar(20)},
    {"ndt_radiography", sql::Varchar(20)},
    {"ndt_temperature", sql::Varchar(50)},
    {"tensile_standards", sql::Json, Array},
    {"tensile_rows", sql::Json, Array},
    {"tensile_requirement", sql::Json, Object},
    {"bend_standards", sql::Json, Array},
    {"bend_former_diameter", sql::Varchar(50)},
    {"bend_rows", sql::Json, Array},
    {"impact_type", sql::Varchar(100)},
    {"impact_size", sql::Varchar(100)},
    {"impact_requirement", sql::Varchar(50)},
    {"impact_rows", sql::Json, Array},
    {"hardness_standards", sql::Json, Array},
    {"hardness_type_load", sql::Varchar(100)},
    {"hardness_weld_metal", sql::Varchar(100)},
    {"hardness_rows", sql::Json, Array},
    {"macro_examination", sql::Varchar(20)},
    {"micro_examination", sql::Varchar(20)},
    {"location_sketch", sql::Text},
    {"macro_sketch", sql::Text},
    {"other_tests", sql::Varchar(500)},
    {"test_remarks", sql::Text},
    {"lab_report_ref", sql::Varchar(200)},
    {"tests_according_to", sql::Varchar(300)},
    {"test_results_overall", sql::Varchar(20)},
    {"tests_in_presence_of", sql::Varchar(300)},
    {"logo_data", sql::Text},
    {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
    // Indexed: lists are ordered by the last update unless asked otherwise.
    {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate, Index},
}};

// Deleting a WPQR removes these rows through the cascade, which works on rows and does not touch
// files on disk. The column names `filename` and `wpqr_id` are repeated as strings in
// register_wpqr_tables and must change together with it.
const TableSchema kWpqrDocuments{"wpqr_documents", {
    {"id", sql::Integer, PrimaryKey},
    {"wpqr_id", sql::Integer, NotNull, Index, ForeignKey{"wpqr.id", OnDelete::Cascade}},
    {"filename", sql::Varchar(255), NotNull},
    {"original_name", sql::Varchar(255), NotNull},
    {"file_size", sql::Integer},
    {"created_at", sql::DateTime, NotNull, UtcNow},
}};

// Document numbers are not unique in the WPS table, so the lowest id decides: if the oldest match
// is a draft, a later approved one with the same number does not count. A null or non-text
// reference is answered without a query.
bool wps_reference_approved(Session& s, const json& ref, const std::string& document_type) {
    if (!ref.is_string()) return false;
    const auto& raw = ref.get_ref<const std::string&>();
    const char* ws = " \t\n\r\f\v";
    auto b = raw.find_first_not_of(ws);
    if (b == std::string::npos) return false;
    // The length is last minus first plus one: for " WPS-7 " the first kept index is 1 and the
    // last is 5, which gives 5 characters, "WPS-7".
    auto number = raw.substr(b, raw.find_last_not_of(ws) - b + 1);
    auto row = s.query_one(
        "SELECT status FROM wps_documents WHERE document_type = ? AND wps_nr = ? ORDER BY id LIMIT 1",
        {document_type, number});
    // A status text that is no known word yields an empty optional, which never equals Approved,
    // so an odd row counts as not approved.
    return row && wps_status_from_stored(row->value("status", std::string())) == WpsStatus::Approved;
}

// Runs one count and up to two reference look-ups per row, which is why lists use wpqr_list_item.
// The row must hold `id`, because at() throws without it; a missing reference column falls back to
// null and reads as not approved.
json wpqr_read(Session& s, const Row& row) {
    json out = to_api(kWpqr, row);
    auto n = s.query_one("SELECT count(*) AS n FROM wpqr_documents WHERE wpqr_id = ?", {row.at("id")});
    out["document_count"] = n ? n->value("n", 0) : 0;
    out["pwps_approved"] = wps_reference_approved(s, row.value("pwps_ref", json()), "pwps");
    out["rwt_approved"] = wps_reference_approved(s, row.value("record_of_weld_test_ref", json()), "rwt");
    return out;
}

// Built once on first use and returned by reference. The names must exist in kWpqr, and a row
// given to wpqr_list_item should have been selected with them.
const std::vector<std::string>& wpqr_list_columns() {
    static const std::vector<std::string> cols = {"id",           "folder_id", "wpqr_nr",    "standard", "status",
                                                  "manufacturer", "revision",  "created_at", "updated_at"};
    return cols;
}

json wpqr_list_item(const Row& row) { return to_api(kWpqr, row, wpqr_list_columns()); }

json wpqr_document_read(const Row& row) { return to_api(kWpqrDocuments, row); }

json parse_wpqr_create(json body) { return parse_body(kWpqr, std::move(body), Mode::Create); }

// `status` is left out of creation only (NoCreate): an update may set any text.
json parse_wpqr_update(json body) { return parse_body(kWpqr, std::move(body), Mode::Update); }

std::filesystem::path wpqr_documents_dir() { return paths::data_dir() / "wpqr_documents"; }

// The id becomes the folder name, so WPQR 12 maps to wpqr_documents/12. The path is only put
// together here; no directory is created.
std::filesystem::path wpqr_attachment_dir(int64_t wpqr_id) { return wpqr_documents_dir() / std::to_string(wpqr_id); }

// The strings repeat the table name, the folder name from wpqr_documents_dir and two columns of
// kWpqrDocuments. The compiler cannot link them, so a rename has to be made in each place.
void register_wpqr_tables() {
    db::register_table(kWpqr);
    db::register_table(kWpqrDocuments);
    register_attachment_folder({"wpqr_documents", "wpqr_documents", "filename", "wpqr_id"});
}

}  // namespace tavrin::records
