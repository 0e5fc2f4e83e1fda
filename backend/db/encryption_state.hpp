#pragma once
// Whether tavrin.db is encrypted, and its password. Read afresh at every call.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::db {

// {"enabled": bool, ...}; enabled false when the file is missing. Throws on invalid JSON.
nlohmann::ordered_json load_encryption_settings();
bool is_encryption_enabled();
// The password when encryption is on and one is stored (credential store, else the legacy
// password_b64 of older installations), otherwise nothing.
std::optional<std::string> get_current_password();
bool validate_password(const std::string& password);

}  // namespace tavrin::db
