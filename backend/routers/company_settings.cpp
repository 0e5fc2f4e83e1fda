/*
 * Reads and writes the company-wide settings, leaving storage to the settings functions. JSON
 * bodies pass through one member checker that throws before anything is saved; a handler then
 * applies its own rules, saves, and answers with the new value. Company info and field options are
 * stored as whole objects, so their handlers load, change one key and save, which keeps the other
 * keys.
 */
#include "backend/routers/company_settings.hpp"

#include "backend/http/errors.hpp"
#include "backend/http/validation.hpp"
#include "backend/settings/company_settings.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;

namespace {

// One body member of a given kind; absent gives nothing, a wrong kind 422.
std::optional<json> member(const json& body, const char* key, db::Kind kind, bool required, bool nullable) {
    http::ValidationError errors;
    json loc = json::array({"body", key});
    auto it = body.find(key);
    if (it == body.end()) {
        // A required member that is absent throws here, so callers passing required as true may
        // dereference the result unchecked.
        if (required) {
            errors.add("missing", loc, "Field required", body);
            throw errors;
        }
        return std::nullopt;
    }
    // A null comes back as a filled optional holding JSON null, distinct from the empty optional
    // of an absent member. Callers passing nullable as true must test for both.
    if (it->is_null() && nullable) return json();
    auto v = http::coerce(*it, kind, loc, errors);
    if (!errors.empty()) throw errors;
    return v;
}

http::Response get_company_info(http::Request&) { return http::Response::json(settings::load_company_info()); }

http::Response put_company_info(http::Request& rq) {
    auto name = member(rq.json_object(), "company_name", db::Kind::Text, false, true);
    json info = settings::load_company_info();
    // Absent or null keeps the stored name; the info is saved and returned either way.
    if (name && !name->is_null()) info["company_name"] = *name;
    settings::save_company_info(info);
    return http::Response::json(info);
}

// Without a logo the key is still there, with null as its value.
json logo_answer(const std::optional<std::string>& url) { return {{"logo_data", url ? json(*url) : json()}}; }

http::Response get_logo(http::Request&) { return http::Response::json(logo_answer(settings::company_logo_data_url())); }

http::Response post_logo(http::Request& rq) {
    const auto& upload = rq.require_file("file");
    return http::Response::json(logo_answer(settings::store_company_logo(upload.content)));
}

http::Response delete_logo(http::Request&) {
    settings::delete_company_logo();
    return http::Response::no_content();
}

http::Response get_units(http::Request&) { return http::Response::json(settings::load_unit_system()); }

http::Response put_units(http::Request& rq) {
    // Required and not nullable, so member either throws or returns a value and the dereference
    // holds.
    std::string unit = member(rq.json_object(), "unit_system", db::Kind::Text, true, false)->get<std::string>();
    if (unit != "metric" && unit != "imperial")
        throw http::HttpError(400, "unit_system must be 'metric' or 'imperial'");
    settings::save_unit_system(unit);
    return http::Response::json(json{{"unit_system", unit}});
}

http::Response get_field_options(http::Request& rq) {
    json all = settings::load_field_options();
    auto it = all.find(rq.path_str("field_key"));
    // An unknown field key, or a stored value that is not an array, answers with an empty list and
    // not 404.
    json options = it != all.end() && it->is_array() ? *it : json::array();
    return http::Response::json(json{{"options", options}});
}

http::Response put_field_options(http::Request& rq) {
    json options = *member(rq.json_object(), "options", db::Kind::JsonArray, true, false);
    http::ValidationError errors;
    // The kind check above covers the array, this loop its items. For ["a", 5] the error is placed
    // at body, options, 1, and every bad item is reported at once.
    for (size_t i = 0; i < options.size(); ++i)
        if (!options[i].is_string())
            errors.add("string_type", json::array({"body", "options", i}), "Input should be a valid string", options[i]);
    if (!errors.empty()) throw errors;
    // Loaded only once the new list has passed, then just this field's entry is replaced.
    json all = settings::load_field_options();
    all[rq.path_str("field_key")] = options;
    settings::save_field_options(all);
    return http::Response::json(json{{"options", options}});
}

}  // namespace

void mount_company_settings(http::Router& router) {
    auto r = router.scope("/api/settings");
    // The guard shared by the routes that change company info, logo and units.
    auto edit = http::Guard::permission_("settings.edit");
    r.get("/company-info", http::Guard::login(), get_company_info);
    r.put("/company-info", edit, put_company_info);
    r.get("/logo", http::Guard::login(), get_logo);
    // The size limit is given with the route, so post_logo itself has no length check.
    r.post("/logo", edit, http::Upload{settings::kMaxLogoBytes}, post_logo);
    r.del("/logo", edit, delete_logo);
    r.get("/units", http::Guard::login(), get_units);
    r.put("/units", edit, put_units);
    // Any logged-in user may grow the option lists of the fields they fill in.
    r.get("/field-options/{field_key:path}", http::Guard::login(), get_field_options);
    r.put("/field-options/{field_key:path}", http::Guard::login(), put_field_options);
}

}  // namespace tavrin::routers
