/*
 * Keeps a current and a pending password under separate account names, both served by one shared
 * get, set and delete path. Each call checks the environment first and uses a file if told to;
 * otherwise Linux goes through blocking libsecret calls, and on other systems lookups find nothing
 * and writes throw. Libsecret errors in lookups and deletes are swallowed, while a refused write
 * reaches the caller as an exception.
 */
#include "backend/db/credential_store.hpp"

#include <cstdlib>
#include <stdexcept>

#include "backend/core/files.hpp"
#include "backend/core/paths.hpp"

#if defined(__linux__)
#include <libsecret/secret.h>
#endif

namespace tavrin::db::credentials {
namespace {

// Service and account are the attributes libsecret items are found by: after a change to one of
// these strings, passwords stored earlier are no longer found.
constexpr const char* kService = "Tavrin";
constexpr const char* kAccount = "database-password";
constexpr const char* kPendingAccount = "database-password-pending";

bool use_file_store() {
    const char* v = std::getenv("TAVRIN_CREDENTIAL_STORE");
    return v && std::string(v) == "file";
}

std::filesystem::path store_file(const char* account) {
    // Every account other than the main one maps to the pending file, so a third account would
    // need a name of its own here.
    return paths::data_dir() / (std::string(account) == kAccount ? ".credential_store" : ".credential_store_pending");
}

#if defined(__linux__)
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.orvanta.Tavrin.Password",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}
#endif

std::optional<std::string> get_for(const char* account);
void set_for(const char* account, const std::string& password);
void delete_for(const char* account);

}  // namespace

std::optional<std::string> get_password() { return get_for(kAccount); }
void set_password(const std::string& password) { set_for(kAccount, password); }
void delete_password() { delete_for(kAccount); }
std::optional<std::string> get_pending_password() { return get_for(kPendingAccount); }
void set_pending_password(const std::string& password) { set_for(kPendingAccount, password); }
void delete_pending_password() { delete_for(kPendingAccount); }

namespace {

std::optional<std::string> get_for(const char* account) {
    if (use_file_store()) {
        return core::read_file(store_file(account));
    }
#if defined(__linux__)
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", kService, "account", account, nullptr);
    // A failed lookup gives the same empty result as a password that was never stored, so callers
    // cannot tell the two apart.
    if (err) {
        g_error_free(err);
        return std::nullopt;
    }
    if (!pw) return std::nullopt;
    // Copied first, because pw belongs to libsecret and is gone after secret_password_free.
    std::string out(pw);
    secret_password_free(pw);
    return out;
#else
    return std::nullopt;
#endif
}

void set_for(const char* account, const std::string& password) {
    if (use_file_store()) {
        try {
            core::write_file_atomic(store_file(account), password, core::kOwnerOnly);
        } catch (const std::exception&) {
            // The message would name the file; the caller only needs to know the store refused.
            throw std::runtime_error("credential store not writable");
        }
        return;
    }
#if defined(__linux__)
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tavrin database password",
                                             password.c_str(), nullptr, &err, "service", kService, "account",
                                             account, nullptr);
    if (err || !ok) {
        // The text is copied before g_error_free releases it; a false result without an error
        // reads "refused".
        std::string msg = err ? err->message : "refused";
        if (err) g_error_free(err);
        throw std::runtime_error("credential store: " + msg);
    }
#else
    throw std::runtime_error("credential store unavailable on this system");
#endif
}

void delete_for(const char* account) {
    if (use_file_store()) {
        std::error_code ec;
        // With the error_code overload a missing file or a failed removal does not throw.
        std::filesystem::remove(store_file(account), ec);
        return;
    }
#if defined(__linux__)
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "service", kService, "account", account, nullptr);
    if (err) g_error_free(err);
#endif
}

}  // namespace
}  // namespace tavrin::db::credentials
