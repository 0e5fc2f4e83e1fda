#pragma once
// The database password lives in the operating system's credential store (libsecret on Linux).
// TAVRIN_CREDENTIAL_STORE=file selects an owner-only file in DATA_DIR instead, for tests and
// headless servers without a secret service.
#include <optional>
#include <string>

namespace tavrin::db::credentials {

std::optional<std::string> get_password();
void set_password(const std::string& password);  // throws when the store refuses
void delete_password();

// The new password while a conversion or password change is under way, so that an interrupted
// one can be finished or undone at the next start with whichever key fits the file.
std::optional<std::string> get_pending_password();
void set_pending_password(const std::string& password);
void delete_pending_password();

}  // namespace tavrin::db::credentials
