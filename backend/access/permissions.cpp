/*
 * Holds the fixed permission and role lists as function-local statics, built on first call and
 * then shared by reference. ALL_PERMISSIONS is derived from PERMISSION_CATEGORIES, so a permission
 * left out of the categories is missing from both.
 */
#include "backend/access/permissions.hpp"

namespace tavrin::access {

const std::vector<PermissionCategory>& PERMISSION_CATEGORIES() {
    static const std::vector<PermissionCategory> c = {
        {"documents", {DOCUMENTS_CREATE, DOCUMENTS_EDIT, DOCUMENTS_DELETE, DOCUMENTS_REVIEW, DOCUMENTS_APPROVE}},
        {"welders", {WELDERS_CREATE, WELDERS_EDIT, WELDERS_DELETE}},
        {"qualifications", {QUALIFICATIONS_CREATE, QUALIFICATIONS_EDIT, QUALIFICATIONS_DELETE}},
        {"settings", {SETTINGS_EDIT}},
        {"backup", {BACKUP_MANAGE}},
        {"users", {USERS_MANAGE}},
    };
    return c;
}

const std::vector<std::string>& ALL_PERMISSIONS() {
    // Joins the categories in their listed order, starting with the five documents permissions,
    // for 14 in all.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const auto& c : PERMISSION_CATEGORIES()) out.insert(out.end(), c.permissions.begin(), c.permissions.end());
        return out;
    }();
    return all;
}

// The editor gets 9 of the 14, without documents.approve, welders.delete, settings, backup or
// users. The admin's "*" is matched by has_permission, and the viewer's empty list grants nothing.
const std::vector<DefaultRole>& DEFAULT_ROLES() {
    static const std::vector<DefaultRole> roles = {
        {"admin", "Administrator", "Full access to all features", {"*"}, "danger"},
        {"editor", "Bearbeiter", "Can create and edit documents, welders, and qualifications",
         {DOCUMENTS_CREATE, DOCUMENTS_EDIT, DOCUMENTS_DELETE, DOCUMENTS_REVIEW, WELDERS_CREATE, WELDERS_EDIT,
          QUALIFICATIONS_CREATE, QUALIFICATIONS_EDIT, QUALIFICATIONS_DELETE},
         "info"},
        {"viewer", "Betrachter", "Read-only access", {}, "secondary"},
    };
    return roles;
}

}  // namespace tavrin::access
