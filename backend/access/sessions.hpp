#pragma once
// Logged-in sessions: an in-memory store (one mutex) from token to a snapshot of the user's role
// and permissions taken at login, and the guards that routes declare. A guarded request costs one
// map look-up; no database access, no hashing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/router.hpp"

namespace tavrin::access {

using Clock = std::chrono::system_clock;

struct SessionData {
    int64_t user_id = 0;
    std::string username;
    std::string display_name;
    bool is_admin = false;
    std::optional<std::string> role;
    std::vector<std::string> permissions;
    std::optional<std::string> role_color;
    std::optional<std::string> role_display_name;
    double created_at = 0;  // seconds since the Unix epoch
};
using SessionPtr = std::shared_ptr<const SessionData>;

inline constexpr const char* COOKIE_NAME = "tavrin_session";
inline constexpr double SESSION_LIFETIME = 86400;

// Who is calling: the session of the request's cookie, or null. Never fails.
SessionPtr get_current_session(const http::Request& rq);
SessionPtr get_current_user_optional(const http::Request& rq);
// The session of a guarded route (the guard has checked it): never null there.
const SessionData& require_session(const http::Request& rq);

bool has_permission(const std::vector<std::string>& user_permissions, const std::string& required);
bool has_permission(const SessionData& s, const std::string& required);  // administrators pass
std::string get_effective_role(const SessionData& s);

// The store.
std::string create_session(int64_t user_id, const std::string& username, const std::string& display_name,
                           bool is_admin, std::optional<std::string> role = std::nullopt,
                           std::vector<std::string> permissions = {}, std::optional<std::string> role_color = std::nullopt,
                           std::optional<std::string> role_display_name = std::nullopt);
SessionPtr get_session(const std::string& token);  // null when unknown; expired ones are removed
void delete_session(const std::string& token);
void refresh_permissions_for_role(const std::string& role_name, const std::vector<std::string>& new_permissions,
                                  const std::optional<std::string>& color = std::nullopt,
                                  const std::optional<std::string>& display_name = std::nullopt);
void delete_sessions_for_user(int64_t user_id);
size_t session_count();

// The clock the store reads (tests move it).
void set_clock(std::function<double()> now_seconds);
void reset_clock();

// The cookie that login and setup set, and the one logout sends to clear it.
http::Response& set_session_cookie(http::Response& res, const std::string& token);
http::Response& clear_session_cookie(http::Response& res);

// Installs the checks behind Guard::login/permission_/admin/role on a router.
void install_guards(http::Router& router);

}  // namespace tavrin::access
