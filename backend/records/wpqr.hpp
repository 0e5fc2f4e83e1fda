#pragma once
// The EN ISO WPQR table (`wpqr`, record Wpqr) and its attachments (`wpqr_documents`, record
// WpqrDocument). The status is a plain text (the API uses the lower-case words of WpsStatus);
// the test-result tables are JSON stored exactly as sent.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

extern const db::TableSchema kWpqr;
extern const db::TableSchema kWpqrDocuments;

// Full representation (WpqrRead): every column plus `document_count`, `pwps_approved` and
// `rwt_approved`, which need the database.
nlohmann::ordered_json wpqr_read(db::Session& s, const db::Row& row);
nlohmann::ordered_json wpqr_list_item(const db::Row& row);
const std::vector<std::string>& wpqr_list_columns();
nlohmann::ordered_json wpqr_document_read(const db::Row& row);

// Bodies (WpqrCreate, WpqrUpdate); 422 with every fault.
nlohmann::ordered_json parse_wpqr_create(nlohmann::ordered_json body);
nlohmann::ordered_json parse_wpqr_update(nlohmann::ordered_json body);

// True when the trimmed reference is not empty and the first WPS document of that type with
// exactly that number is approved.
bool wps_reference_approved(db::Session& s, const nlohmann::ordered_json& ref, const std::string& document_type);

// DATA_DIR/wpqr_documents and the attachment folder of one WPQR.
std::filesystem::path wpqr_documents_dir();
std::filesystem::path wpqr_attachment_dir(int64_t wpqr_id);

void register_wpqr_tables();

}  // namespace tavrin::records
