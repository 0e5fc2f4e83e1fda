/*
 * Names each permission as a string constant and declares the lists built from them, which the
 * role seeding and the permission checks work with as plain text.
 */
#pragma once
// The permission vocabulary and the three system roles.
#include <string>
#include <vector>

namespace tavrin::access {

// The part before the last dot is the group that a wildcard covers: "documents.*" grants this and
// the other documents permissions. Seeded roles store these texts in the database, so changing one
// here leaves existing role rows with the old text.
inline constexpr const char* DOCUMENTS_CREATE = "documents.create";
inline constexpr const char* DOCUMENTS_EDIT = "documents.edit";
inline constexpr const char* DOCUMENTS_DELETE = "documents.delete";
inline constexpr const char* DOCUMENTS_REVIEW = "documents.review";
inline constexpr const char* DOCUMENTS_APPROVE = "documents.approve";
inline constexpr const char* WELDERS_CREATE = "welders.create";
inline constexpr const char* WELDERS_EDIT = "welders.edit";
inline constexpr const char* WELDERS_DELETE = "welders.delete";
inline constexpr const char* QUALIFICATIONS_CREATE = "qualifications.create";
inline constexpr const char* QUALIFICATIONS_EDIT = "qualifications.edit";
inline constexpr const char* QUALIFICATIONS_DELETE = "qualifications.delete";
inline constexpr const char* SETTINGS_EDIT = "settings.edit";
inline constexpr const char* BACKUP_MANAGE = "backup.manage";
inline constexpr const char* USERS_MANAGE = "users.manage";

const std::vector<std::string>& ALL_PERMISSIONS();

struct PermissionCategory {
    std::string key;
    std::vector<std::string> permissions;
};
const std::vector<PermissionCategory>& PERMISSION_CATEGORIES();

// permissions may hold wildcards such as "*" as well as the constants above, so don't expect each
// entry to appear in ALL_PERMISSIONS.
struct DefaultRole {
    std::string name, display_name, description;
    std::vector<std::string> permissions;
    std::string color;
};
const std::vector<DefaultRole>& DEFAULT_ROLES();

}  // namespace tavrin::access
