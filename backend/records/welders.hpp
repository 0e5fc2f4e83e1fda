#pragma once
// The welder register (`welders`, record Welder) and the qualifications that hang off a welder
// (`welder_qualifications`, record WelderQualification), with their JSON representations and the
// folders of their files in DATA_DIR.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/change_stamps.hpp"
#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

extern const db::TableSchema kWelders;
extern const db::TableSchema kWelderQualifications;
// Changes with every write that can change the due list: a qualification written or deleted, a
// welder added, removed, renamed or made (in)active.
extern const db::ChangeStamp kWelderRegisterStamp;

inline constexpr size_t MAX_PHOTO_SIZE = 5242880;       // 5 MiB
inline constexpr size_t MAX_DOC_SIZE = 10485760;        // 10 MiB
inline constexpr size_t MAX_ATTACHMENT_SIZE = 20971520; // 20 MiB

// DATA_DIR/welder_photos, DATA_DIR/welder_documents(/<id>), DATA_DIR/qualification_attachments.
std::filesystem::path photo_dir();
std::filesystem::path doc_dir();
std::filesystem::path welder_doc_dir(int64_t welder_id);
std::filesystem::path attachment_dir();
// "welder_photos/<id>.png" and "qualification_attachments/<welder>_<qual>.pdf", relative to DATA_DIR.
std::string welder_photo_relpath(int64_t welder_id);
std::string attachment_relpath(int64_t welder_id, int64_t qual_id);
// A stored relative path resolved below DATA_DIR, refused when it would leave its folder.
std::optional<std::filesystem::path> data_file(const nlohmann::ordered_json& relpath);

// The photo as a PNG data URL, or null when there is none or its file is missing.
nlohmann::ordered_json photo_to_data_url(const nlohmann::ordered_json& photo_path);
// WelderRead: every column with `photo_data` after `photo_path`.
nlohmann::ordered_json enrich_photo(const db::Row& welder);
// WelderListItem.
nlohmann::ordered_json welder_list_item(const db::Row& welder);
const std::vector<std::string>& welder_list_columns();

std::optional<db::Row> get_welder(db::Session& s, int64_t id);

// QualificationRead and QualificationListItem (with `designation_2`).
nlohmann::ordered_json qualification_read(const db::Row& row);
nlohmann::ordered_json qualification_list_item(const db::Row& row);

// `last_confirmed_on` and `expires_on` for a qualification whose API-form values (test_date,
// valid_to, confirmations) are given.
nlohmann::ordered_json qualification_due_keys(const nlohmann::ordered_json& values);

void register_welder_tables();

}  // namespace tavrin::records

namespace tavrin::http {
class Request;
}

namespace tavrin::records {

// The text of a row's member, or the empty text when it is absent or not a text.
std::string text_of(const nlohmann::ordered_json& row, const char* key);
// An audit entry of a welder or qualification in the request's transaction, by the caller.
void audit_entry(http::Request& rq, const char* entity_type, int64_t id, const std::string& action,
                 const std::string& label, nlohmann::ordered_json changes = nullptr);

}  // namespace tavrin::records
