// /api/roles: the role editor.
#include <algorithm>

#include <fmt/format.h>

#include "backend/access/permissions.hpp"
#include "backend/access/sessions.hpp"
#include "backend/access/users.hpp"
#include "backend/core/text.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "backend/routers/access_routers.hpp"

namespace tavrin::routers {

using namespace access;
using http::Guard;
using http::HttpError;
using http::Request;
using http::Response;
using json = nlohmann::ordered_json;

namespace {

// Accepts three forms: the lone "*", any text that ends in ".*" (taken on its ending alone), and
// an exact entry of ALL_PERMISSIONS(). So "users.*" passes without a lookup, while "users.manage"
// has to be in the list.
bool valid_permission(const std::string& p) {
    const auto& all = ALL_PERMISSIONS();
    return p == "*" || p.ends_with(".*") || std::find(all.begin(), all.end(), p) != all.end();
}

// Gathers the rejected entries before throwing, so that one 400 names them together: if "a" and
// "b" are unknown, {"a", "*", "b"} gives "Invalid permissions: ['a', 'b']". An empty list passes.
void check_permissions(const std::vector<std::string>& perms) {
    std::vector<std::string> bad;
    for (const auto& p : perms)
        if (!valid_permission(p)) bad.push_back("'" + p + "'");
    if (!bad.empty()) throw HttpError(400, fmt::format("Invalid permissions: [{}]", fmt::join(bad, ", ")));
}

// Validates one optional body field; a list of texts for permissions.
std::optional<json> field(const json& body, const char* name, db::Kind kind, bool required, http::ValidationError& errors) {
    // The result has three states: nullopt for a key that is absent or has a bad list, JSON null
    // for an explicit null, and otherwise the checked value. Problems are only added to `errors`,
    // so a caller has to test that before it relies on a result.
    auto it = body.find(name);
    json loc = json::array({"body", name});
    if (it == body.end()) {
        if (required) errors.add("missing", loc, "Field required", body);
        return std::nullopt;
    }
    // Null passes for every kind, even when the field is required. The create handler refuses it
    // for its two required texts, and the update handler reads it as "leave unchanged".
    if (it->is_null()) return json();
    if (kind == db::Kind::JsonArray) {
        if (!it->is_array()) {
            errors.add("list_type", loc, "Input should be a valid list", *it);
            return std::nullopt;
        }
        // Stops at the first element that is not a string and reports its index: ["a", 5] fails at
        // ["body", "permissions", 1]. A list that gets through can be converted to a vector of
        // strings without a type error.
        for (size_t i = 0; i < it->size(); ++i)
            if (!(*it)[i].is_string()) {
                json l = loc;
                l.push_back(static_cast<long long>(i));
                errors.add("string_type", l, "Input should be a valid string", (*it)[i]);
                return std::nullopt;
            }
        return *it;
    }
    return http::coerce(*it, kind, loc, errors);
}

}  // namespace

void mount_roles(http::Router& router) {
    auto r = router.scope("/api/roles");
    const auto guard = Guard::permission_("users.manage");

    r.get("", guard, [](Request& rq) {
        json out = json::array();
        for (auto& row : rq.db().query("SELECT * FROM roles ORDER BY is_system DESC, name ASC")) out.push_back(role_read(row));
        return Response::json(out);
    });

    r.get("/permissions", guard, [](Request&) {
        json cats = json::array();
        for (const auto& c : PERMISSION_CATEGORIES()) cats.push_back({{"key", c.key}, {"permissions", c.permissions}});
        return Response::json({{"categories", cats}, {"all", ALL_PERMISSIONS()}});
    });

    r.post("", guard, [](Request& rq) {
        auto body = rq.json_object();
        http::ValidationError errors;
        auto name = field(body, "name", db::Kind::Text, true, errors);
        auto display = field(body, "display_name", db::Kind::Text, true, errors);
        auto description = field(body, "description", db::Kind::Text, false, errors);
        auto perms = field(body, "permissions", db::Kind::JsonArray, false, errors);
        auto color = field(body, "color", db::Kind::Text, false, errors);
        // field() lets null through, so the two required texts are checked for it here. One error
        // is added even if both are null, and it then names "name".
        if ((name && name->is_null()) || (display && display->is_null()))
            errors.add("string_type", json::array({"body", name && name->is_null() ? "name" : "display_name"}),
                       "Input should be a valid string", nullptr);
        // The dereferences of `name` and `display` below depend on this throw: a missing or null
        // value has added an error by now.
        if (!errors.empty()) throw errors;
        auto& db = rq.db();
        std::string role_name = core::trim(name->get<std::string>());
        // Trimming and lowercasing come before the lookup, so " Inspector " and "inspector" count
        // as the same role. The unsigned char parameter matters because std::tolower is undefined
        // for negative values other than EOF.
        std::transform(role_name.begin(), role_name.end(), role_name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (db.query_one("SELECT id FROM roles WHERE name = ?", {role_name})) throw HttpError(400, "Role name already exists");
        std::vector<std::string> list;
        // Absent and null permissions both leave the list empty, and it is then stored as "[]".
        if (perms && perms->is_array()) list = perms->get<std::vector<std::string>>();
        check_permissions(list);
        // Permissions are stored as JSON text, hence the dump(). A role created here is never a
        // system role, so the delete handler's system check does not hold it back.
        auto id = records::insert(db, roles_table(),
                                  {{"name", role_name}, {"display_name", core::trim(display->get<std::string>())},
                                   {"description", description ? *description : json()},
                                   {"permissions", json(list).dump()}, {"is_system", false},
                                   {"color", color && color->is_string() ? *color : json("secondary")}});
        return Response::json(role_read(*records::get(db, roles_table(), id)), 201);
    });

    r.put("/{role_id:int}", guard, [](Request& rq) {
        auto body = rq.json_object();
        http::ValidationError errors;
        auto display = field(body, "display_name", db::Kind::Text, false, errors);
        auto description = field(body, "description", db::Kind::Text, false, errors);
        auto perms = field(body, "permissions", db::Kind::JsonArray, false, errors);
        auto color = field(body, "color", db::Kind::Text, false, errors);
        if (!errors.empty()) throw errors;
        auto& db = rq.db();
        auto id = rq.path_int("role_id");
        auto role = records::get(db, roles_table(), id);
        if (!role) throw HttpError(404, "Role not found");
        // Tests for the key and not its value, so even "permissions": null is refused for admin,
        // although null means "unchanged" for other roles. The remaining fields of admin stay
        // editable.
        if ((*role)["name"] == "admin" && body.contains("permissions"))
            throw HttpError(400, "Cannot modify admin role permissions");
        // Only fields that are present and not null are collected; the others keep their stored
        // value. The role's name is not read from the body, which matters because users refer to
        // their role by name.
        json values = json::object();
        if (display && !display->is_null()) values["display_name"] = core::trim(display->get<std::string>());
        if (description && !description->is_null()) values["description"] = *description;
        if (perms && !perms->is_null()) {
            auto list = perms->get<std::vector<std::string>>();
            check_permissions(list);
            values["permissions"] = json(list).dump();
        }
        if (color && !color->is_null()) values["color"] = *color;
        records::update(db, roles_table(), id, values);
        // The row is read back so that the answer and the session refresh below both carry the
        // stored values.
        auto after = *records::get(db, roles_table(), id);
        auto out = role_read(after);
        // Sessions take the new permissions once they are stored.
        rq.after_commit([name = after["name"].get<std::string>(), perms = out["permissions"].get<std::vector<std::string>>(),
                         color = after["color"].is_string() ? std::optional<std::string>(after["color"]) : std::nullopt,
                         display = after["display_name"].get<std::string>()] {
            // Works on copies captured by value, because the handler's locals are gone once the
            // callback runs. A stored color that is not text arrives as nullopt.
            refresh_permissions_for_role(name, perms, color, std::optional<std::string>(display));
        });
        return Response::json(out);
    });

    r.del("/{role_id:int}", guard, [](Request& rq) {
        auto& db = rq.db();
        auto id = rq.path_int("role_id");
        auto role = records::get(db, roles_table(), id);
        if (!role) throw HttpError(404, "Role not found");
        // The flag may arrive as a number or as a boolean, and both are tested. Null or any other
        // type counts as not a system role.
        auto sys = (*role)["is_system"];
        if ((sys.is_number() && sys.get<double>() != 0) || (sys.is_boolean() && sys.get<bool>()))
            throw HttpError(400, "Cannot delete system roles");
        // Users hold the role's name and not its id, so the name is looked up; one match is enough
        // to refuse.
        if (db.query_one("SELECT id FROM users WHERE role = ? LIMIT 1", {(*role)["name"]}))
            throw HttpError(400, "Cannot delete role: users are still assigned to it");
        records::remove(db, roles_table(), id);
        return Response::no_content(204);
    });
}

}  // namespace tavrin::routers
