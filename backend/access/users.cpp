/*
 * Defines the users and roles tables, hashes and checks passwords through the crypt library, and
 * converts rows to their API form. register_access_tables has to run before the database is
 * initialized, as it also attaches the step that seeds the roles. Role permissions are kept as
 * JSON text in one column; parse_permissions turns that text back into a list for both
 * load_role_data and role_read.
 */
#include "backend/access/users.hpp"

#include <crypt.h>

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>

#include "backend/access/audit.hpp"
#include "backend/access/permissions.hpp"
#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"

namespace tavrin::access {

using json = nlohmann::ordered_json;
using namespace db;

const TableSchema& users_table() {
    static const TableSchema t{"users", {
        {"id", sql::Integer, PrimaryKey},
        {"username", sql::Varchar(100), NotNull, Unique, Index},
        {"display_name", sql::Varchar(255), NotNull},
        {"password_hash", sql::Varchar(255), NotNull, NoRead},
        {"is_admin", sql::Boolean, Default{false}},
        {"is_active", sql::Boolean, Default{true}},
        {"role", sql::Varchar(20), Nullable},
        {"created_at", sql::DateTime, UtcNow},
        {"updated_at", sql::DateTime, UtcNow, OnUpdateUtcNow},
    }};
    return t;
}

const TableSchema& roles_table() {
    static const TableSchema t{"roles", {
        {"id", sql::Integer, PrimaryKey},
        {"name", sql::Varchar(50), NotNull, Unique, Index},
        {"display_name", sql::Varchar(255), NotNull},
        {"description", sql::Text, Nullable},
        {"permissions", sql::Text, NotNull, Default{"[]"}},
        {"is_system", sql::Boolean, Default{false}},
        {"color", sql::Varchar(20), Default{"secondary"}},
        {"created_at", sql::DateTime, UtcNow},
        {"updated_at", sql::DateTime, UtcNow, OnUpdateUtcNow},
    }};
    return t;
}

namespace {
// Declared early because register_access_tables passes it on before its definition. Both unnamed
// namespace blocks are the same namespace, so this is one function.
void seed_roles(Session& s);
}  // namespace

void register_access_tables() {
    register_table(users_table());
    register_table(roles_table());
    register_table(audit_log_table());
    attach_init_step(InitStage::SeedRoles, "seed default roles", seed_roles);
}

std::string hash_password(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null pointer and zero length make the library draw the salt from the system's random
    // source. The setting then carries the prefix, the cost and the salt.
    if (!crypt_gensalt_rn("$2b$", 12, nullptr, 0, setting, sizeof setting))
        throw std::runtime_error("bcrypt salt generation failed");
    crypt_data data;
    // The library expects this work area to be zeroed before its first use.
    std::memset(&data, 0, sizeof data);
    const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
    // A result starting with "*" is the library's failure marker, not a hash, and must not be
    // stored.
    if (!out || out[0] == '*') throw std::runtime_error("bcrypt hashing failed");
    return out;
}

bool verify_password(const std::string& password, const std::string& stored_hash) {
    // c_str() ends at the first zero byte as crypt reads it, so without this test "abc" followed
    // by a zero byte and more text would pass as "abc".
    if (password.find('\0') != std::string::npos || password.size() > kMaxPasswordBytes) return false;
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    // The stored hash serves as the setting, which supplies its own cost and salt. A malformed one
    // makes the call fail, and the password is refused.
    const char* out = crypt_rn(password.c_str(), stored_hash.c_str(), &data, sizeof data);
    if (!out || out[0] == '*') return false;
    size_t n = std::strlen(out);
    // The lengths are compared first so that the comparison stays within both texts; CRYPTO_memcmp
    // then takes the same time wherever they differ.
    return n == stored_hash.size() && CRYPTO_memcmp(out, stored_hash.data(), n) == 0;
}

namespace {
// Anything but a JSON array in text form gives an empty list, and entries that aren't strings are
// dropped, so a damaged value grants nothing instead of failing the login or the listing.
std::vector<std::string> parse_permissions(const json& text) {
    std::vector<std::string> out;
    if (!text.is_string() || text.get<std::string>().empty()) return out;
    try {
        auto arr = json::parse(text.get<std::string>());
        if (arr.is_array())
            for (const auto& p : arr)
                if (p.is_string()) out.push_back(p.get<std::string>());
    } catch (const std::exception&) {
    }
    return out;
}
std::optional<std::string> opt_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}
}  // namespace

// No role, an empty name and an unknown name all give empty data, so the caller can't tell them
// apart.
RoleData load_role_data(Session& s, const std::optional<std::string>& role_name) {
    RoleData out;
    if (!role_name || role_name->empty()) return out;
    auto row = s.query_one("SELECT permissions, color, display_name FROM roles WHERE name = ?", {*role_name});
    if (!row) return out;
    out.permissions = parse_permissions((*row)["permissions"]);
    out.color = opt_text((*row)["color"]);
    out.display_name = opt_text((*row)["display_name"]);
    return out;
}

namespace {

void seed_roles(Session& s) {
    auto n = s.query_one("SELECT count(*) AS n FROM roles");
    // Seeds only an empty table. Later starts leave edited roles alone and don't bring back a
    // deleted one while any role remains.
    if ((*n)["n"].get<int64_t>() > 0) return;
    // Read once, so the seeded roles share one timestamp.
    auto now = core::utcnow();
    for (const auto& r : DEFAULT_ROLES()) {
        records::insert(s, roles_table(),
                        {{"name", r.name}, {"display_name", r.display_name}, {"description", r.description},
                         {"permissions", json(r.permissions).dump()}, {"is_system", true}, {"color", r.color},
                         {"created_at", now}, {"updated_at", now}});
    }
}

}  // namespace

json user_read(const json& row) {
    // Lists the columns to return by name, so a column added to users_table stays out until it is
    // added here.
    return records::to_api(users_table(), row,
                           {"id", "username", "display_name", "is_admin", "is_active", "role", "created_at", "updated_at"});
}

json role_read(const json& row) {
    json out = records::to_api(roles_table(), row);
    json perms = json::array();
    for (auto& p : parse_permissions(row.contains("permissions") ? row.at("permissions") : json())) perms.push_back(p);
    // Replaces the stored text with a real array, which is empty when the row has no permissions
    // key.
    out["permissions"] = perms;
    return out;
}

}  // namespace tavrin::access
