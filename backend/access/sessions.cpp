/*
 * Keeps logged-in sessions in a map from token to an immutable snapshot and checks route guards
 * against them. create_session hands out the token that travels in the cookie. On a guarded
 * request the checker finds the session by that cookie and puts it in the request's auth field,
 * where require_session and get_current_session pick it up. One mutex covers the map and the
 * replaceable clock.
 */
#include "backend/access/sessions.hpp"

#include <any>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "backend/core/mutex.hpp"
#include "backend/core/text.hpp"
#include "backend/http/errors.hpp"

namespace tavrin::access {
namespace {

core::Mutex g_mu;
std::unordered_map<std::string, SessionPtr> g_store GUARDED_BY(g_mu);
std::function<double()> g_now GUARDED_BY(g_mu);

// Calls a clock set by set_clock while g_mu is held, so that function should not call back into
// the store.
double now_seconds() REQUIRES(g_mu) {
    if (g_now) return g_now();
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The hexadecimal form of a random version-4 UUID.
std::string new_token() {
    auto b = core::random_bytes(16);
    // Sets the version and variant bits and leaves the others random: a byte AB becomes 4B here,
    // and FF becomes BF on the next line.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    return core::to_hex(b);
}

SessionPtr session_of(const http::Request& rq) {
    if (rq.auth.has_value())
        if (auto p = std::any_cast<SessionPtr>(&rq.auth)) return *p;
    return nullptr;
}

// require_login: the session, or 401.
SessionPtr require_login(http::Request& rq) {
    auto token = rq.cookie(COOKIE_NAME);
    if (!token || token->empty()) throw http::HttpError(401, "Not authenticated");
    auto s = get_session(*token);
    if (!s) throw http::HttpError(401, "Session expired");
    // Keeps the snapshot for the rest of the request, so handlers see the same permissions the
    // guard checked, even if the store changes meanwhile.
    rq.auth = s;
    return s;
}

}  // namespace

// Prefers the snapshot left by a guard and falls back to the cookie, so it also works on routes
// where no guard ran.
SessionPtr get_current_session(const http::Request& rq) {
    if (auto s = session_of(rq)) return s;
    auto token = rq.cookie(COOKIE_NAME);
    if (!token || token->empty()) return nullptr;
    return get_session(*token);
}

SessionPtr get_current_user_optional(const http::Request& rq) { return get_current_session(rq); }

// Reads only what the guard stored, never the cookie. The returned reference stays valid because
// rq.auth still owns the session after the local pointer is gone, so don't keep it beyond the
// request.
const SessionData& require_session(const http::Request& rq) {
    auto s = session_of(rq);
    if (!s) throw http::HttpError(401, "Not authenticated");
    return *s;
}

bool has_permission(const std::vector<std::string>& perms, const std::string& required) {
    // Only the last dot counts: "documents.edit" is also granted by "documents.*", while "a.b.c"
    // is granted by "a.b.*" but not by "a.*".
    auto dot = required.rfind('.');
    std::string wildcard = (dot == std::string::npos ? required : required.substr(0, dot)) + ".*";
    for (const auto& p : perms)
        if (p == "*" || p == required || p == wildcard) return true;
    return false;
}

bool has_permission(const SessionData& s, const std::string& required) {
    if (s.is_admin || s.role == std::optional<std::string>("admin")) return true;
    return has_permission(s.permissions, required);
}

// Without a role, the is_admin flag decides between "admin" and "editor".
std::string get_effective_role(const SessionData& s) {
    if (s.role && !s.role->empty()) return *s.role;
    return s.is_admin ? "admin" : "editor";
}

std::string create_session(int64_t user_id, const std::string& username, const std::string& display_name,
                           bool is_admin, std::optional<std::string> role, std::vector<std::string> permissions,
                           std::optional<std::string> role_color, std::optional<std::string> role_display_name) {
    auto s = std::make_shared<SessionData>();
    s->user_id = user_id;
    s->username = username;
    s->display_name = display_name;
    s->is_admin = is_admin;
    s->role = std::move(role);
    s->permissions = std::move(permissions);
    s->role_color = std::move(role_color);
    s->role_display_name = std::move(role_display_name);
    auto token = new_token();
    // The token and the session are made before the lock is taken; only the clock and the map need
    // it.
    core::MutexLock lock(g_mu);
    s->created_at = now_seconds();
    g_store[token] = std::move(s);
    return token;
}

SessionPtr get_session(const std::string& token) {
    core::MutexLock lock(g_mu);
    auto it = g_store.find(token);
    if (it == g_store.end()) return nullptr;
    // The age runs from creation and use doesn't extend it. Expired sessions go only when their
    // token is looked up, so session_count can include some.
    if (now_seconds() - it->second->created_at > SESSION_LIFETIME) {
        g_store.erase(it);
        return nullptr;
    }
    return it->second;
}

void delete_session(const std::string& token) {
    core::MutexLock lock(g_mu);
    g_store.erase(token);
}

void refresh_permissions_for_role(const std::string& role_name, const std::vector<std::string>& new_permissions,
                                  const std::optional<std::string>& color,
                                  const std::optional<std::string>& display_name) {
    core::MutexLock lock(g_mu);
    for (auto& [token, s] : g_store) {
        // A session without a role never equals a name, so it is skipped.
        if (s->role != role_name) continue;
        // Sessions are immutable snapshots: readers keep the one they hold, the next request
        // sees the replacement.
        auto copy = std::make_shared<SessionData>(*s);
        copy->permissions = new_permissions;
        // An absent color or display name leaves the old one in place, while permissions are
        // always replaced. created_at is copied too, so a refresh doesn't lengthen the session.
        if (color) copy->role_color = color;
        if (display_name) copy->role_display_name = display_name;
        s = std::move(copy);
    }
}

// Requests already holding one of these snapshots finish with it; the next look-up of its token
// finds nothing.
void delete_sessions_for_user(int64_t user_id) {
    core::MutexLock lock(g_mu);
    std::erase_if(g_store, [&](const auto& kv) { return kv.second->user_id == user_id; });
}

size_t session_count() {
    core::MutexLock lock(g_mu);
    return g_store.size();
}

void set_clock(std::function<double()> now) {
    core::MutexLock lock(g_mu);
    g_now = std::move(now);
}

// An empty function makes now_seconds read the system clock again.
void reset_clock() { set_clock(nullptr); }

http::Response& set_session_cookie(http::Response& res, const std::string& token) {
    http::CookieOptions o;
    // Gives the cookie the same 86400 seconds as the stored session.
    o.max_age = static_cast<long long>(SESSION_LIFETIME);
    return res.set_cookie(COOKIE_NAME, token, o);
}

http::Response& clear_session_cookie(http::Response& res) {
    // Default options, as in set_session_cookie except for the age: a browser clears a cookie only
    // if its name, domain and path match.
    http::CookieOptions o;
    return res.delete_cookie(COOKIE_NAME, o);
}

void install_guards(http::Router& router) {
    router.set_guard_checker([](const http::Guard& g, http::Request& rq) {
        using K = http::Guard::Kind;
        // Runs before the kind is looked at, so a missing session gives 401 and the 403 answers
        // below concern logged-in users only.
        auto s = require_login(rq);
        switch (g.kind) {
            case K::Public:
            case K::Login:
                return;
            case K::Admin:
                // Only the flag counts here, not a role named "admin".
                if (!s->is_admin) throw http::HttpError(403, "Admin access required");
                return;
            case K::Role: {
                auto role = get_effective_role(*s);
                for (const auto& r : g.roles)
                    if (r == role) return;
                throw http::HttpError(403, fmt::format("Insufficient permissions. Required role: {}", fmt::join(g.roles, ", ")));
            }
            case K::Permission: {
                if (s->is_admin || s->role == std::optional<std::string>("admin")) return;
                // "a,b" demands every listed permission, tested in order.
                size_t pos = 0;
                while (pos <= g.permission.size()) {
                    size_t comma = g.permission.find(',', pos);
                    // Turns "no more commas" into the end of the text, so the last item is cut
                    // properly and the loop ends. For "a,b" pos goes 0, 2, 4 and stops past size
                    // 3. Spaces aren't trimmed.
                    if (comma == std::string::npos) comma = g.permission.size();
                    auto p = g.permission.substr(pos, comma - pos);
                    if (!has_permission(s->permissions, p)) throw http::HttpError(403, "Missing permission: " + p);
                    pos = comma + 1;
                }
                return;
            }
        }
    });
}

}  // namespace tavrin::access
