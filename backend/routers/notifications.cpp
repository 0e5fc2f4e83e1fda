/*
 * Serves reminders computed on request from the stored qualifications, together with the
 * thresholds and dismissals that shape them. The list handler narrows the candidates in SQL,
 * copies them into ReminderSource values and leaves the decision to build_reminders. The settings
 * handlers and the dismiss and restore handlers change what the qualifications module keeps, which
 * the next list request loads again. Dismissals are part of those same settings, so they are cut
 * out before settings are answered.
 */
#include "backend/routers/notifications.hpp"

#include <set>

#include "backend/db/engine.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/validation.hpp"
#include "backend/qualifications/reminders.hpp"
#include "backend/records/record.hpp"
#include "backend/records/welders.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Works on its own copy of the settings; erasing a key that is not there does nothing.
json without_dismissed(json settings) {
    settings.erase("dismissed");
    return settings;
}

// Candidates come from three index ranges (certificates that expire soon or have expired,
// confirmations made long enough ago, rows written before the keys existed), so records far
// from any reminder are never read.
Response list(Request& rq) {
    // One reading of the day serves both the SQL bounds and build_reminders, so a request around
    // midnight cannot mix two days.
    auto settings = qualifications::load_notification_settings();
    auto today = qualifications::today();
    auto window = qualifications::reminder_window(settings, today);
    // UNION drops repeated ids, so a certificate that expires soon and also lacks a recent
    // confirmation arrives once. An empty expires_on sorts before '0' and stays out of the first
    // range. SQLite keeps the written order of a CROSS JOIN, so the few candidate ids drive the
    // lookups in the two tables.
    auto rows = rq.db().query(
        "SELECT q.id, q.welder_id, w.name AS welder_name, w.welder_number, q.designation, q.standard, "
        "q.certificate_number, q.valid_to, q.test_date, q.confirmations "
        "FROM (SELECT id FROM welder_qualifications WHERE expires_on >= '0' AND expires_on <= ? "
        "      UNION SELECT id FROM welder_qualifications WHERE last_confirmed_on <= ? AND expires_on > '' "
        "      UNION SELECT id FROM welder_qualifications WHERE last_confirmed_on IS NULL) c "
        "CROSS JOIN welder_qualifications q ON q.id = c.id "
        "CROSS JOIN welders w ON w.id = q.welder_id "
        "WHERE w.is_active = 1 ORDER BY q.id",
        {window.expiry_until, window.confirmed_until});
    const auto& confirmations_col = *records::kWelderQualifications.column("confirmations");
    std::vector<qualifications::ReminderSource> sources;
    sources.reserve(rows.size());
    for (auto& r : rows) {
        qualifications::ReminderSource s;
        s.qualification_id = r["id"].get<long long>();
        s.welder_id = r["welder_id"].get<long long>();
        // The texts are moved out of the row, which is not read again afterwards; only
        // confirmations still needs converting from its stored form.
        s.welder_name = std::move(r["welder_name"]);
        s.welder_number = std::move(r["welder_number"]);
        s.designation = std::move(r["designation"]);
        s.standard = std::move(r["standard"]);
        s.certificate_number = std::move(r["certificate_number"]);
        s.valid_to = std::move(r["valid_to"]);
        s.test_date = std::move(r["test_date"]);
        s.confirmations = records::api_value(confirmations_col, r["confirmations"]);
        sources.push_back(std::move(s));
    }
    return Response::json(qualifications::build_reminders(sources, settings, today,
                                                         rq.query_bool("include_dismissed").value_or(false)));
}

Response get_settings(Request&) {
    return Response::json(without_dismissed(qualifications::load_notification_settings()));
}

Response put_settings(Request& rq) {
    auto body = rq.json_object();
    http::ValidationError errors;
    json values = json::object();
    // Only the known threshold keys are picked from the body, so other members are ignored. An
    // absent or null key is left out of values. Errors are gathered over the whole loop and thrown
    // together, before anything is saved.
    for (const auto& key : qualifications::threshold_keys()) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (auto v = http::coerce(*it, db::Kind::Int, json::array({"body", key}), errors)) values[key] = *v;
    }
    if (!errors.empty()) throw errors;
    return Response::json(without_dismissed(qualifications::update_thresholds(values)));
}

struct Dismissal {
    long long qualification_id = 0;
    std::string type;
};

Dismissal parse_dismissal(const Request& rq) {
    auto body = rq.json_object();
    http::ValidationError errors;
    Dismissal d;
    // Both members are required. A missing one does not stop the loop, so a single answer can
    // report both.
    for (const char* key : {"qualification_id", "type"}) {
        json loc = json::array({"body", key});
        auto it = body.find(key);
        if (it == body.end()) {
            errors.add("missing", loc, "Field required", body);
            continue;
        }
        // Compared as a string_view because == on two char pointers would compare addresses, not
        // text.
        bool is_id = std::string_view(key) == "qualification_id";
        if (auto v = http::coerce(*it, is_id ? db::Kind::Int : db::Kind::Text, loc, errors)) {
            if (is_id) d.qualification_id = v->get<long long>();
            else d.type = v->get<std::string>();
        }
    }
    if (!errors.empty()) throw errors;
    return d;
}

Response dismiss(Request& rq) {
    auto d = parse_dismissal(rq);
    // Checked after parsing: a missing type is a validation error, an unknown one a 400.
    if (d.type != "certificate" && d.type != "confirmation")
        throw HttpError(400, "type must be 'certificate' or 'confirmation'");
    qualifications::dismiss_reminder(d.qualification_id, d.type);
    return Response::json(json{{"dismissed", true}});
}

Response restore(Request& rq) {
    auto d = parse_dismissal(rq);
    qualifications::restore_reminder(d.qualification_id, d.type);
    return Response::json(json{{"dismissed", false}});
}

}  // namespace

void mount_notifications(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/notifications");
    r.get("", Guard::login(), list);
    r.get("/settings", Guard::login(), get_settings);
    r.put("/settings", Guard::permission_("settings.edit"), put_settings);
    r.post("/dismiss", Guard::login(), dismiss);
    r.del("/dismiss", Guard::login(), restore);
}

}  // namespace tavrin::routers
