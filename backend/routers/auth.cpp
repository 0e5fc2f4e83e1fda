// /api/auth: status, first-user setup, login, logout, the current user and user management.
#include <fmt/format.h>

#include "backend/access/login_throttle.hpp"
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

// A body field of one kind, with the validation answer of the HTTP layer when it is wrong.
struct Fields {
    // Held by reference, so the body must outlive this object; the routes keep both as locals and
    // declare the body first.
    const json& body;
    http::ValidationError errors;
    explicit Fields(const json& b) : body(b) {}
    // Tells three cases apart. An absent field gives an empty optional, with an error if it is
    // required; null in a nullable field gives an optional holding JSON null; anything else goes
    // through coerce. Update routes depend on this, since absent means "leave as it is" and null
    // means "clear".
    std::optional<json> get(const char* name, db::Kind kind, bool required, bool nullable = false) {
        json loc = json::array({"body", name});
        auto it = body.find(name);
        if (it == body.end()) {
            if (required) errors.add("missing", loc, "Field required", body);
            return std::nullopt;
        }
        if (it->is_null() && nullable) return json();
        return http::coerce(*it, kind, loc, errors);
    }
    // The limit counts bytes, not characters, because size() measures the encoded text: in UTF-8
    // an "ä" uses two. A field that is absent or was already refused is skipped, so it does not
    // collect a second error.
    void password(const char* name, const std::optional<json>& v) {
        if (v && v->is_string() && v->get_ref<const std::string&>().size() > kMaxPasswordBytes)
            errors.add("string_too_long", json::array({"body", name}),
                       fmt::format("Password must be at most {} bytes", kMaxPasswordBytes), *v,
                       json{{"max_length", kMaxPasswordBytes}});
    }
    // Must be called before a required field is dereferenced. Until then a missing field is just
    // an empty optional with a recorded error; throwing here is what makes the later `->get` calls
    // valid.
    void done() {
        if (!errors.empty()) throw errors;
    }
};

// The condition is joined into the SQL text, so it must be a literal written in the code, with
// values passed through the parameters. No match gives JSON null, which callers test with is_null.
json find_user(db::Session& s, const std::string& where, const db::Params& p) {
    auto row = s.query_one("SELECT * FROM users WHERE " + where, p);
    return row ? *row : json();
}

Response login_response(const json& user, const std::string& token) {
    auto res = Response::json({{"user", user_read(user)}, {"message", "Login successful"}});
    set_session_cookie(res, token);
    return res;
}

// Turns a nullable text column into an optional, so a user without a role reaches load_role_data
// as "no role" and not as an empty name.
std::optional<std::string> opt_text(const json& v) {
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

// Accepts a flag both as a JSON boolean and as a number, since SQLite has no separate boolean
// type: true and 1 are true, 0 is false. Null and texts count as false, so a damaged flag grants
// nothing.
bool truthy(const json& v) { return v.is_boolean() ? v.get<bool>() : v.is_number() && v.get<double>() != 0; }

// A login for an unknown user costs one bcrypt verification too, so both failures take about
// the same time.
const std::string& dummy_hash() {
    // Hashed once, on first use, and then kept, because hashing is slow on purpose and repeating
    // it would add to the cost of each login for an unknown name.
    static const std::string h = hash_password("tavrin-dummy-password");
    return h;
}

}  // namespace

void mount_auth(http::Router& router) {
    auto r = router.scope("/api/auth");

    r.get("/status", Guard::open(), [](Request& rq) {
        auto& db = rq.db();
        // Setup is due exactly while the users table is empty, the same condition that /setup
        // checks before it creates the first account.
        bool needs_setup = db.query_one("SELECT count(*) AS n FROM users")->at("n").get<int64_t>() == 0;
        // Starts as the full answer for a visitor who is not logged in, so the response has the
        // same keys in either case and the block below just replaces values.
        json out = {{"multi_user_active", true}, {"roles_rbac_active", true}, {"needs_setup", needs_setup},
                    {"logged_in", false},        {"user", nullptr},           {"permissions", json::array()},
                    {"role_color", nullptr},     {"role_display_name", nullptr}};
        if (auto s = get_current_user_optional(rq)) {
            // The user is read again because a session can outlast the state it was opened in. If
            // the row is gone or deactivated, the answer stays "not logged in" even though a
            // session was found.
            auto user = find_user(db, "id = ?", {s->user_id});
            if (!user.is_null() && truthy(user["is_active"])) {
                out["logged_in"] = true;
                out["user"] = user_read(user);
                // Permissions and role display come from the session, not from the row just read,
                // so they show the state at login. The user update route ends the sessions when a
                // role changes for this reason.
                out["permissions"] = s->permissions;
                out["role_color"] = s->role_color ? json(*s->role_color) : json();
                out["role_display_name"] = s->role_display_name ? json(*s->role_display_name) : json();
            }
        }
        return Response::json(out);
    });

    r.post("/setup", Guard::open(), [](Request& rq) {
        auto body = rq.json_object();
        Fields f{body};
        auto username = f.get("username", db::Kind::Text, true);
        auto display = f.get("display_name", db::Kind::Text, true);
        auto password = f.get("password", db::Kind::Text, true);
        // Checked for its type and otherwise ignored: the first account is created as "admin"
        // whatever was sent.
        f.get("role", db::Kind::Text, false, true);
        f.password("password", password);
        f.done();
        auto& db = rq.db();
        // Runs after validation, so a faulty body is answered with the field errors even when
        // setup is already done. A single existing user, active or not, closes this route.
        if (db.query_one("SELECT count(*) AS n FROM users")->at("n").get<int64_t>() > 0)
            throw HttpError(400, "Setup already completed");
        auto id = records::insert(db, users_table(),
                                  {{"username", core::trim(username->get<std::string>())},
                                   {"display_name", core::trim(display->get<std::string>())},
                                   {"password_hash", hash_password(password->get<std::string>())},
                                   {"is_admin", true}, {"is_active", true}, {"role", "admin"}});
        // Read back so that the response and the session use the row as stored, including the
        // trimmed names and the column defaults. The dereference relies on the insert just made in
        // the same database session.
        auto user = *records::get(db, users_table(), id);
        auto role = load_role_data(db, std::string("admin"));
        auto token = create_session(id, user["username"], user["display_name"], true, std::string("admin"),
                                    role.permissions, role.color, role.display_name);
        // The router commits; a failed commit leaves no session for a user that does not exist.
        rq.on_failure([token] { delete_session(token); });
        return login_response(user, token);
    });

    r.post("/login", Guard::open(), [](Request& rq) {
        auto body = rq.json_object();
        Fields f{body};
        auto username = f.get("username", db::Kind::Text, true);
        auto password = f.get("password", db::Kind::Text, true);
        f.done();
        auto name = username->get<std::string>();
        auto& throttle = login_throttle();
        // Asked before the user look-up and the password check, so a locked name costs neither.
        // The right password is refused too until the wait is over, and the seconds are repeated
        // in the Retry-After header for clients.
        if (auto wait = throttle.locked(name)) {
            auto res = Response::error(
                429, fmt::format("Too many failed login attempts. Try again in {} seconds.", *wait));
            res.header("Retry-After", std::to_string(*wait));
            return res;
        }
        auto& db = rq.db();
        auto user = find_user(db, "username = ?", {*username});
        // The comma expression runs the verification and then yields false, so an unknown user
        // fails even if the password happens to match the dummy hash.
        bool ok = user.is_null() ? (verify_password(password->get<std::string>(), dummy_hash()), false)
                                 : verify_password(password->get<std::string>(), user["password_hash"].get<std::string>());
        if (!ok) {
            // Recorded before the throw, and for unknown names as well, so the throttle does not
            // show which names exist. The 401 text is the same for both cases for that reason.
            throttle.failed(name);
            throw HttpError(401, "Invalid username or password");
        }
        // The password was right, so the count is cleared before the account state is checked. The
        // 403 below is therefore seen only by someone who knows the password, and a deactivated
        // user does not run into the throttle.
        throttle.succeeded(name);
        if (!truthy(user["is_active"])) throw HttpError(403, "User account is deactivated");
        auto role_name = opt_text(user["role"]);
        auto role = load_role_data(db, role_name);
        // The role's permissions and display data are handed over at this moment. Later edits to
        // the user do not flow into the session through this route, so a new login is needed to
        // pick them up.
        auto token = create_session(user["id"].get<int64_t>(), user["username"], user["display_name"],
                                    truthy(user["is_admin"]), role_name, role.permissions, role.color,
                                    role.display_name);
        return login_response(user, token);
    });

    r.post("/logout", Guard::open(), [](Request& rq) {
        // A missing or empty cookie is no error: the answer is the same and the cookie is cleared
        // anyway, so logging out twice works.
        if (auto token = rq.cookie(COOKIE_NAME); token && !token->empty()) delete_session(*token);
        auto res = Response::json({{"message", "Logged out"}});
        clear_session_cookie(res);
        return res;
    });

    r.get("/me", Guard::login(), [](Request& rq) {
        auto user = find_user(rq.db(), "id = ?", {require_session(rq).user_id});
        // The session can be valid while its user row is gone, hence a 401 and not a 404: the
        // client should log in again.
        if (user.is_null()) throw HttpError(401, "User not found");
        return Response::json(user_read(user));
    });

    r.get("/users", Guard::permission_("users.manage"), [](Request& rq) {
        json out = json::array();
        for (auto& row : rq.db().query("SELECT * FROM users ORDER BY created_at ASC, id ASC")) out.push_back(user_read(row));
        return Response::json(out);
    });

    r.post("/users", Guard::permission_("users.manage"), [](Request& rq) {
        auto body = rq.json_object();
        Fields f{body};
        auto username = f.get("username", db::Kind::Text, true);
        auto display = f.get("display_name", db::Kind::Text, true);
        auto password = f.get("password", db::Kind::Text, true);
        auto role = f.get("role", db::Kind::Text, false, true);
        f.password("password", password);
        f.done();
        auto& db = rq.db();
        // Trimmed before the duplicate check, because the trimmed form is what gets stored. With
        // "anna" present, " anna " is refused as well.
        auto name = core::trim(username->get<std::string>());
        if (!find_user(db, "username = ?", {name}).is_null()) throw HttpError(400, "Username already exists");
        // An absent, null or empty role is stored as null, so "" does not become a role name of
        // its own.
        json role_value = role && role->is_string() && !role->get<std::string>().empty() ? *role : json();
        // `is_admin` is derived from the role and cannot be sent separately: "admin" gives true,
        // and another name or null gives false.
        auto id = records::insert(db, users_table(),
                                  {{"username", name}, {"display_name", core::trim(display->get<std::string>())},
                                   {"password_hash", hash_password(password->get<std::string>())},
                                   {"is_admin", role_value == "admin"}, {"is_active", true}, {"role", role_value}});
        return Response::json(user_read(*records::get(db, users_table(), id)), 201);
    });

    r.put("/users/{user_id:int}", Guard::permission_("users.manage"), [](Request& rq) {
        auto body = rq.json_object();
        Fields f{body};
        auto display = f.get("display_name", db::Kind::Text, false);
        auto active = f.get("is_active", db::Kind::Bool, false);
        auto admin = f.get("is_admin", db::Kind::Bool, false);
        auto role = f.get("role", db::Kind::Text, false, true);
        f.done();
        auto& db = rq.db();
        auto id = rq.path_int("user_id");
        // Taken before the write, because the administrator check and the role comparison below
        // need the old state beside the new one.
        auto before = records::get(db, users_table(), id);
        if (!before) throw HttpError(404, "User not found");
        json values = json::object();
        if (display) values["display_name"] = *display;
        if (active) values["is_active"] = *active;
        if (admin) values["is_admin"] = *admin;
        // Comes after the separate `is_admin` field and overrides it, so that role and flag agree:
        // {"is_admin": true, "role": "viewer"} stores false. A null role clears the role and the
        // flag with it, while an absent role leaves both to the other fields.
        if (role) {
            values["role"] = *role;
            values["is_admin"] = (*role == "admin");
        }
        records::update(db, users_table(), id, values);
        auto after = *records::get(db, users_table(), id);
        // Nobody could manage users or reach the administrator endpoints any more. Writes are
        // serialised, so two requests cannot each demote "the other" administrator.
        auto active_admin = [](const json& u) { return truthy(u["is_active"]) && truthy(u["is_admin"]); };
        // Looks at the state after the write and counts the other active administrators, leaving
        // this id out. With none left the request fails, and the update already made must then not
        // be committed, which is what throwing is for. Changes to users who were not active
        // administrators before skip the count.
        if (active_admin(*before) && !active_admin(after) &&
            db.query_one("SELECT count(*) AS n FROM users WHERE is_active = 1 AND is_admin = 1 AND id != ?", {id})
                    ->at("n")
                    .get<int64_t>() == 0)
            throw HttpError(400, "The last active administrator cannot be deactivated or demoted");
        // Flags are compared through truthy, so 1 and true do not count as a change. The role is
        // compared as JSON, so going from null to a name does.
        bool role_changed = (*before)["role"] != after["role"] || truthy((*before)["is_admin"]) != truthy(after["is_admin"]);
        // Sessions are ended only once the change is committed; a failed commit leaves the user
        // logged in with rights that still apply. The id is captured by value because the callback
        // runs after this handler has returned. A new display name alone ends no session.
        if (!truthy(after["is_active"]) || role_changed) rq.after_commit([id] { delete_sessions_for_user(id); });
        return Response::json(user_read(after));
    });

    r.post("/users/{user_id:int}/reset-password", Guard::permission_("users.manage"), [](Request& rq) {
        auto body = rq.json_object();
        Fields f{body};
        auto password = f.get("new_password", db::Kind::Text, true);
        f.password("new_password", password);
        f.done();
        auto& db = rq.db();
        auto id = rq.path_int("user_id");
        // Checked before hashing, so an unknown id gets its 404 without the cost of a password
        // hash.
        if (!records::get(db, users_table(), id)) throw HttpError(404, "User not found");
        records::update(db, users_table(), id, {{"password_hash", hash_password(password->get<std::string>())}});
        return Response::json({{"message", "Password reset successfully"}});
    });
}

}  // namespace tavrin::routers
