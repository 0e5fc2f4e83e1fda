/*
 * Declares the two tables of the welder register and turns their rows into JSON answers. Rows pass
 * through the generic to_api and are then reshaped: photos are read from disk and embedded, second
 * designations are computed, and keys are placed in a fixed order. File columns hold paths
 * relative to the data directory, built by the relpath functions and resolved by data_file.
 * register_welder_tables ties everything to the program: the tables, their attachment folders, and
 * the start-up steps that add columns, indexes and the change stamp.
 */
#include "backend/records/welders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/attachment_folders.hpp"
#include "backend/qualifications/dates.hpp"
#include "backend/qualifications/designation.hpp"
#include "backend/records/record.hpp"
#include "backend/storage/files.hpp"

namespace tavrin::records {

using namespace db;
using json = nlohmann::ordered_json;

namespace {
// All JSON columns share one SQL type; these two markers tell those holding a list from those
// holding an object.
const AsKind Array{Kind::JsonArray};
const AsKind Object{Kind::JsonObject};
}  // namespace

// Column names are repeated as plain strings in the list functions, the change stamp, the name
// index and the attachment registrations below, so renaming a column means changing those as well.
const TableSchema kWelders{"welders", {
    {"id", sql::Integer, PrimaryKey},
    {"name", sql::Varchar(255), NotNull, Required},
    {"photo_path", sql::Varchar(500), NoCreate, NoUpdate},
    {"personnel_id", sql::Varchar(100)},
    {"place_of_birth", sql::Varchar(255)},
    {"date_of_birth", sql::Varchar(50)},
    {"identification_document_number", sql::Varchar(255)},
    {"welder_number", sql::Varchar(100)},
    {"valid_from", sql::Varchar(50)},
    {"valid_to", sql::Varchar(50)},
    {"employer_name", sql::Varchar(255)},
    {"department", sql::Varchar(255)},
    {"position_title", sql::Varchar(255)},
    {"site", sql::Varchar(255)},
    {"location", sql::Varchar(255)},
    {"project", sql::Varchar(255)},
    {"contract_number", sql::Varchar(255)},
    {"subcontractor_name", sql::Varchar(255)},
    {"remarks", sql::Text},
    {"documents", sql::Json, Array, Default{json::array()}, NoCreate, NoUpdate},
    {"is_active", sql::Boolean, NotNull, Default{true}, Index},
    {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
    // The list sorts by it, newest first.
    {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate, Index},
}};

// Deleting a welder deletes its qualifications through the cascade. A column added here also needs
// an upgrade step for existing databases, as upgrade_qualifications does for the last two.
const TableSchema kWelderQualifications{"welder_qualifications", {
    {"id", sql::Integer, PrimaryKey},
    {"welder_id", sql::Integer, NotNull, Index, NoCreate, NoUpdate, ForeignKey{"welders.id", OnDelete::Cascade}},
    {"standard", sql::Varchar(50), NotNull, Required},
    {"sub_standard", sql::Integer, NotNull, Default{0}},
    {"designation", sql::Varchar(1000), NoCreate, NoUpdate},
    {"test_data", sql::Json, Object},
    {"range_of_qualification", sql::Json, Object},
    {"test_results", sql::Json, Array, Default{json::array()}},
    {"examiner_name", sql::Varchar(255)},
    {"examiner_signature", sql::Varchar(255)},
    {"examining_body", sql::Varchar(255)},
    {"test_date", sql::Varchar(50)},
    {"certificate_number", sql::Varchar(255)},
    {"valid_from", sql::Varchar(50)},
    {"valid_to", sql::Varchar(50)},
    {"renewals", sql::Json, Array, Default{json::array()}},
    {"confirmations", sql::Json, Array, Default{json::array()}},
    {"attachment_path", sql::Varchar(500), NoCreate, NoUpdate},
    {"attachment_name", sql::Varchar(255), NoCreate, NoUpdate},
    {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
    {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate},
    // Look-up keys of the due-confirmation list, derived from the dates on every write; null in
    // rows written before they existed, which the list then works out from the dates themselves.
    // Their index is made by the upgrade step, after older tables have gained the columns.
    {"last_confirmed_on", sql::Varchar(10), NoCreate, NoUpdate, NoRead},
    {"expires_on", sql::Varchar(10), NoCreate, NoUpdate, NoRead},
}};

std::filesystem::path photo_dir() { return paths::data_dir() / "welder_photos"; }
std::filesystem::path doc_dir() { return paths::data_dir() / "welder_documents"; }
std::filesystem::path welder_doc_dir(int64_t welder_id) { return doc_dir() / std::to_string(welder_id); }
std::filesystem::path attachment_dir() { return paths::data_dir() / "qualification_attachments"; }

std::string welder_photo_relpath(int64_t welder_id) { return fmt::format("welder_photos/{}.png", welder_id); }
// Welder 7 with qualification 12 gives "qualification_attachments/7_12.pdf". The forward slash is
// the separator data_file splits at, so it must not become a platform one.
std::string attachment_relpath(int64_t welder_id, int64_t qual_id) {
    return fmt::format("qualification_attachments/{}_{}.pdf", welder_id, qual_id);
}

// "welder_photos/7.png" splits into the folder "welder_photos" and the name "7.png". A null
// column, a text without a slash or another folder gives nullopt, and that includes
// "welder_documents", whose files cannot be resolved through here.
std::optional<std::filesystem::path> data_file(const json& relpath) {
    if (!relpath.is_string()) return std::nullopt;
    const auto& rel = relpath.get_ref<const std::string&>();
    auto slash = rel.find('/');
    // Only the two folders the server writes, one plain file name below each.
    if (slash == std::string::npos) return std::nullopt;
    std::string folder = rel.substr(0, slash);
    if (folder != "welder_photos" && folder != "qualification_attachments") return std::nullopt;
    // Everything after the first slash, further slashes included, goes to storage::confined, whose
    // answer is the result.
    return storage::confined(paths::data_dir() / folder, rel.substr(slash + 1));
}

json photo_to_data_url(const json& photo_path) {
    auto path = data_file(photo_path);
    if (!path) return nullptr;
    auto url = storage::png_data_url(*path);
    return url ? json(*url) : json();
}

// Builds a second object because ordered_json keeps insertion order: photo_data can only land
// directly after photo_path if it is inserted while the columns are being copied.
json enrich_photo(const Row& welder) {
    json api = to_api(kWelders, welder);
    json out = json::object();
    for (auto it = api.begin(); it != api.end(); ++it) {
        out[it.key()] = it.value();
        if (it.key() == "photo_path") out["photo_data"] = photo_to_data_url(it.value());
    }
    return out;
}

// Must cover every column welder_list_item reads. photo_path is here only as the source of
// photo_data and does not appear in the list item itself.
const std::vector<std::string>& welder_list_columns() {
    static const std::vector<std::string> cols = {"id",          "name",      "personnel_id", "welder_number",
                                                  "employer_name", "is_active", "photo_path",   "updated_at"};
    return cols;
}

json welder_list_item(const Row& welder) {
    json out = to_api(kWelders, welder, {"id", "name", "personnel_id", "welder_number", "employer_name", "is_active"});
    // A row selected without photo_path falls back to null here, and so to a null photo_data,
    // instead of failing.
    out["photo_data"] = photo_to_data_url(welder.value("photo_path", json()));
    // Converted on its own, outside the to_api call above, so that it comes after photo_data in
    // the answer.
    out["updated_at"] = api_value(*kWelders.column("updated_at"), welder.value("updated_at", json()));
    return out;
}

std::optional<Row> get_welder(Session& s, int64_t id) { return get(s, kWelders, id); }

namespace {
// Expects the API form of the row, in which test_data is a JSON value and no longer the stored
// text.
json second_designation_of(const json& q) {
    auto second = qualifications::second_designation(q.value("standard", json()), q.value("sub_standard", json()),
                                                      q.value("test_data", json()));
    return second ? json(*second) : json();
}
}  // namespace

// The two due-list keys are marked NoRead, so they do not show up in this answer.
json qualification_read(const Row& row) { return to_api(kWelderQualifications, row); }

// Converts the whole row although few keys are kept, because the second designation is worked out
// from test_data, which the list item leaves out. The copying is split in two loops to put
// designation_2 right after designation.
json qualification_list_item(const Row& row) {
    json q = to_api(kWelderQualifications, row);
    json out = json::object();
    for (const char* k : {"id", "standard", "sub_standard", "designation"}) out[k] = q[k];
    out["designation_2"] = second_designation_of(q);
    for (const char* k : {"certificate_number", "valid_from", "valid_to", "test_date", "confirmations", "created_at"})
        out[k] = q[k];
    return out;
}

// The empty column list makes any write to a qualification count, whereas a changed welder counts
// only for the named columns; editing remarks, for example, leaves the stamp alone.
const db::ChangeStamp kWelderRegisterStamp = {
    "welder_register", {{"welders", {"id", "name", "is_active"}}, {"welder_qualifications", {}}}};

namespace {

// Older databases lack the due-list keys; their rows keep null keys, which the list reads as
// "work it out from the dates".
void upgrade_qualifications(Session& s) {
    auto cols = existing_columns(s, "welder_qualifications");
    auto has = [&](const char* c) { return std::find(cols.begin(), cols.end(), c) != cols.end(); };
    for (const char* c : {"last_confirmed_on", "expires_on"}) {
        if (has(c)) continue;
        // Taking the type from the schema keeps upgraded tables in line with newly created ones.
        const auto* col = kWelderQualifications.column(c);
        s.execute(fmt::format("ALTER TABLE welder_qualifications ADD COLUMN {} {}", c, col->type.decl));
    }
    // The due list reads its items from this index alone: a contiguous range instead of one
    // scattered row per due qualification. Its first two columns serve the reminders as well.
    s.execute("DROP INDEX IF EXISTS ix_welder_qualifications_due");
    // IF NOT EXISTS compares the name only: with a changed column list under the same name,
    // existing databases would keep the old index. A due-list query that reads a column not listed
    // here has to go back to the table rows.
    s.execute("CREATE INDEX IF NOT EXISTS ix_welder_qualifications_due_items "
              "ON welder_qualifications (last_confirmed_on, expires_on, welder_id, standard, sub_standard, designation, "
              "certificate_number, valid_from, valid_to, test_date, confirmations)");
    // expires_on is only the second column of the index above, which therefore gives no contiguous
    // range for a search by expiry alone.
    s.execute("CREATE INDEX IF NOT EXISTS ix_welder_qualifications_expiry ON welder_qualifications (expires_on)");
    // The due list looks up the name and active flag of the welder of every due item: from this
    // narrow index a few dozen pages serve ten thousand welders, where the table's wide rows
    // would spread the look-ups over hundreds of pages, more than a connection's page cache holds.
    s.execute("CREATE INDEX IF NOT EXISTS ix_welders_names_by_id ON welders (id, is_active, name)");
}

}  // namespace

// An absent key counts as null, so after a partial update the caller must pass the merged values
// of all three fields, not just the changed ones.
json qualification_due_keys(const json& values) {
    return qualifications::due_keys(values.value("confirmations", json()), values.value("test_date", json()),
                                    values.value("valid_to", json()));
}

// find() on a JSON value that is not an object returns end(), so a null row also yields the empty
// text.
std::string text_of(const json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void audit_entry(http::Request& rq, const char* entity_type, int64_t id, const std::string& action,
                 const std::string& label, json changes) {
    // The local keeps the session alive while the entry holds a bare pointer to it, so it has to
    // last until log_audit returns.
    auto session = access::get_current_session(rq);
    access::AuditEntry e;
    e.entity_type = entity_type;
    e.entity_id = id;
    e.action = action;
    e.session = session.get();
    e.changes = std::move(changes);
    e.entity_label = label;
    access::log_audit(rq.db(), e);
}

// Only registers; the database is first touched when the attached steps run with the session they
// are given. The change stamp needs a lambda because a step receives nothing but that session.
void register_welder_tables() {
    db::register_table(kWelders);
    db::register_table(kWelderQualifications);
    register_attachment_folder({"welder_photos", "welders", "photo_path", "", "", true});
    register_attachment_folder({"welder_documents", "welders", "documents", "id", "filename", false});
    register_attachment_folder({"qualification_attachments", "welder_qualifications", "attachment_path", "", "", true});
    db::attach_init_step(db::InitStage::SchemaUpgrade, "welder qualification columns", upgrade_qualifications);
    db::attach_init_step(db::InitStage::Indexes, "welder register change stamp",
                         [](Session& s) { db::ensure_change_stamp(s, kWelderRegisterStamp); });
}

}  // namespace tavrin::records
