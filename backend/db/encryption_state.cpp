#include "backend/db/encryption_state.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "backend/app/log.hpp"
#include "backend/app/paths.hpp"
#include "backend/db/credential_store.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::db {
namespace {

std::filesystem::path settings_path() { return paths::data_dir() / "encryption_settings.json"; }

std::optional<std::string> decode_base64(const std::string& in) {
    std::string clean;
    for (char c : in)
        if (!isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    size_t pad = 0;
    if (!clean.empty() && clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

}  // namespace

nlohmann::ordered_json load_encryption_settings() {
    auto file = settings::read_json_file_strict(settings_path());
    nlohmann::ordered_json out = {{"enabled", false}};
    if (file && file->is_object()) {
        for (auto& [k, v] : file->items()) out[k] = v;
        if (!out["enabled"].is_boolean()) out["enabled"] = out["enabled"].is_number() && out["enabled"] != 0;
    }
    return out;
}

bool is_encryption_enabled() { return load_encryption_settings()["enabled"].get<bool>(); }

std::optional<std::string> get_current_password() {
    auto s = load_encryption_settings();
    if (!s["enabled"].get<bool>()) return std::nullopt;
    if (auto stored = credentials::get_password(); stored && !stored->empty()) return stored;
    if (s.contains("password_b64") && s["password_b64"].is_string()) {
        const auto& b64 = s["password_b64"].get_ref<const std::string&>();
        if (!b64.empty()) {
            auto pw = decode_base64(b64);
            if (!pw) return std::nullopt;
            // Older installations kept the password in this file; move it into the credential
            // store and drop it from the file, but only once the store has taken it.
            try {
                credentials::set_password(*pw);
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
    return current->size() == password.size() &&
           CRYPTO_memcmp(current->data(), password.data(), password.size()) == 0;
}

}  // namespace tavrin::db
