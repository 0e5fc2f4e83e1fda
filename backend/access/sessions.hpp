#pragma once
// Logged-in sessions: an in-memory store (one mutex) of tokens to the user they belong to, and
// the guards that routes declare.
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
    std::string token;
    int64_t user_id = 0;
    std::string username;
    std::string display_name;
    bool is_admin = false;
    std::string role;
    std::vector<std::string> permissions;
    Clock::time_point created_at;
};

inline constexpr const char* kSessionCookie = "tavrin_session";
inline constexpr long long kSessionLifetimeSeconds = 86400;

// The session the guard found for this request; 401 when there is none.
const SessionData& get_current_session(const http::Request& rq);
// The session when the request carries a valid one, else null (public endpoints).
std::shared_ptr<const SessionData> get_current_user_optional(const http::Request& rq);

bool has_permission(const SessionData& s, const std::string& permission);
std::string get_effective_role(const SessionData& s);

// Session store.
std::shared_ptr<const SessionData> create_session(int64_t user_id, const std::string& username,
                                                  const std::string& display_name, bool is_admin,
                                                  const std::string& role, std::vector<std::string> permissions);
std::shared_ptr<const SessionData> lookup_session(const std::string& token);  // expired ones are removed
void delete_session(const std::string& token);
void delete_sessions_for_user(int64_t user_id);
void refresh_permissions_for_role(const std::string& role, const std::vector<std::string>& permissions);
void clear_sessions();

// The clock the store reads (tests move it).
void set_clock(std::function<Clock::time_point()> now);

// Installs the guard checker on a router.
void install_guards(http::Router& router);

}  // namespace tavrin::access
