// /api/encryption: the encryption state, and switching it on, off or to another password.
#include <fmt/format.h>

#include "backend/db/encryption_state.hpp"
#include "backend/encryption/encryption.hpp"
#include "backend/routers/backup.hpp"

namespace tavrin::routers {

using http::Guard;
using http::HttpError;
using http::Request;
using http::Response;
using json = nlohmann::ordered_json;

namespace {

// Asked of the three routes that change the encryption; its status needs only a login.
constexpr const char* kSettingsEdit = "settings.edit";

// Text members of the body, 422 when one is missing or not a text.
std::vector<std::string> text_members(const Request& rq, std::initializer_list<const char*> names) {
    // The result has one entry per name, in the order given, because any missing or wrong member
    // throws before the return. Handlers rely on this when they index v[0] and v[1].
    auto body = rq.json_object();
    http::ValidationError errors;
    std::vector<std::string> out;
    for (const char* name : names) {
        auto it = body.find(name);
        json loc = json::array({"body", name});
        if (it == body.end()) errors.add("missing", loc, "Field required", body);
        else if (!it->is_string()) errors.add("string_type", loc, "Input should be a valid string", *it);
        else out.push_back(it->get<std::string>());
    }
    // Thrown after the loop, so a body lacking both passwords gets both errors in one answer.
    if (!errors.empty()) throw errors;
    return out;
}

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. "äöü" is
// 6 bytes but counts as 3, so it falls short of the minimum of 4 below.
size_t characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Runs one conversion and maps its failures: a wrong password to 403, a busy conversion to 503, a
// failed one to 500. Other exceptions pass through unchanged.
template <class F>
void convert(F&& f) {
    try {
        f();
    } catch (const encryption::InvalidPassword& e) {
        throw HttpError(403, e.what());
    } catch (const encryption::ConversionBusy& e) {
        throw HttpError(503, e.what());
    } catch (const encryption::ConversionFailed& e) {
        throw HttpError(500, e.what());
    }
}

}  // namespace

void mount_encryption(http::Router& router) {
    auto r = router.scope("/api/encryption");

    r.get("/status", Guard::login(), [](Request&) {
        return Response::json({{"enabled", db::is_encryption_enabled()}});
    });

    r.post("/enable", Guard::permission_(kSettingsEdit), [](Request& rq) {
        auto v = text_members(rq, {"password"});
        // The body is checked first, then the state, then the length, so a malformed body answers
        // 422 whatever the encryption state is.
        if (db::is_encryption_enabled()) throw HttpError(400, "Encryption is already enabled");
        if (characters(v[0]) < 4) throw HttpError(400, "Password must be at least 4 characters");
        convert([&] { encryption::enable_encryption(v[0]); });
        return Response::json({{"enabled", true}});
    });

    r.post("/disable", Guard::permission_(kSettingsEdit), [](Request& rq) {
        auto v = text_members(rq, {"password"});
        if (!db::is_encryption_enabled()) throw HttpError(400, "Encryption is not enabled");
        // No length rule applies here, as the password is not a new one; a wrong one comes back as
        // 403 through convert.
        convert([&] { encryption::disable_encryption(v[0]); });
        return Response::json({{"enabled", false}});
    });

    r.post("/change-password", Guard::permission_(kSettingsEdit), [](Request& rq) {
        auto v = text_members(rq, {"old_password", "new_password"});
        if (!db::is_encryption_enabled()) throw HttpError(400, "Encryption is not enabled");
        // Only the new password, v[1], must meet the minimum length; the old one is passed on as
        // given.
        if (characters(v[1]) < 4) throw HttpError(400, "Password must be at least 4 characters");
        // The order follows the names given to text_members: old first, then new.
        convert([&] { encryption::change_password(v[0], v[1]); });
        return Response::json({{"changed", true}});
    });
}

}  // namespace tavrin::routers
