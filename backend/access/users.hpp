#pragma once
// Accounts and roles: the users and roles tables, password hashing, and the role data that a
// session snapshots at login.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::access {

const db::TableSchema& users_table();
const db::TableSchema& roles_table();
void register_access_tables();  // users, roles, audit_log, and the role seeding step

// bcrypt ($2b$, cost 12 for new hashes); any stored cost verifies.
std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& stored_hash);
// bcrypt reads only the first 72 bytes; longer passwords are refused rather than cut.
inline constexpr size_t kMaxPasswordBytes = 72;

struct RoleData {
    std::vector<std::string> permissions;
    std::optional<std::string> color;
    std::optional<std::string> display_name;
};
RoleData load_role_data(db::Session& s, const std::optional<std::string>& role_name);

// The UserRead form of a users row (never the password hash).
nlohmann::ordered_json user_read(const nlohmann::ordered_json& row);
nlohmann::ordered_json role_read(const nlohmann::ordered_json& row);

}  // namespace tavrin::access
