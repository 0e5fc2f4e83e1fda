/*
 * Derives from a JSON settings file whether encryption is on and which password applies, reading
 * the file again on each call. The enabled flag comes first: while it is off, no password is
 * returned even if one is stored, and validation fails. Looking up the password can also write,
 * since a password found in the file is moved to the credential store.
 */
#include "backend/db/encryption_state.hpp"

#include <openssl/crypto.h>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/db/credential_store.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::db {
namespace {

std::filesystem::path settings_path() { return paths::data_dir() / "encryption_settings.json"; }

}  // namespace

nlohmann::ordered_json load_encryption_settings() {
    auto file = settings::read_json_file_strict(settings_path());
    nlohmann::ordered_json out = {{"enabled", false}};
    if (file && file->is_object()) {
        for (auto& [k, v] : file->items()) out[k] = v;
        // Callers use get<bool>(), which throws on other types, so the flag is made a boolean
        // here: 1 becomes true, while 0, null or the string "true" become false.
        if (!out["enabled"].is_boolean()) out["enabled"] = out["enabled"].is_number() && out["enabled"] != 0;
    }
    return out;
}

bool is_encryption_enabled() { return load_encryption_settings()["enabled"].get<bool>(); }

std::optional<std::string> get_current_password() {
    auto s = load_encryption_settings();
    if (!s["enabled"].get<bool>()) return std::nullopt;
    // An empty stored password counts as none and falls through to the file's copy.
    if (auto stored = credentials::get_password(); stored && !stored->empty()) return stored;
    if (s.contains("password_b64") && s["password_b64"].is_string()) {
        const auto& b64 = s["password_b64"].get_ref<const std::string&>();
        if (!b64.empty()) {
            auto pw = core::base64_decode(b64);
            if (!pw) return std::nullopt;
            // Older installations kept the password in this file; move it into the credential
            // store and drop it from the file, but only once the store has taken it.
            try {
                credentials::set_password(*pw);
                // Reading it back proves the store really returns this password before the file's
                // copy is erased.
                if (credentials::get_password() == pw) {
                    s.erase("password_b64");
                    settings::write_json_file(settings_path(), s);
                    log::get("tavrin.encryption")->info("Database password moved to the credential store");
                }
            } catch (const std::exception&) {
                // The store is unavailable: keep reading the legacy form.
            }
            return pw;
        }
    }
    return std::nullopt;
}

bool validate_password(const std::string& password) {
    auto current = get_current_password();
    if (!current) return false;
    // Sizes are compared first so that CRYPTO_memcmp, whose time does not depend on where the
    // bytes differ, stays within both buffers.
    return current->size() == password.size() &&
           CRYPTO_memcmp(current->data(), password.data(), password.size()) == 0;
}

}  // namespace tavrin::db
