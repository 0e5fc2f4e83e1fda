/*
 * Turns certificate expiry dates and confirmation dates into graded reminders, and keeps the
 * thresholds and dismissed reminders in one settings file. Loading lays the stored values over the
 * defaults; the functions that change settings load, modify and save under one mutex.
 * reminder_window turns the thresholds into cut-off dates, while build_reminders grades the
 * sources handed to it, reading settings from its argument and not from the file. Both kinds of
 * reminder share the same grading, and a dismissal is stored as a key of qualification id and
 * type, which must be formed alike when writing and reading.
 */
#include "backend/qualifications/reminders.hpp"

#include <algorithm>
#include <mutex>

#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/http/errors.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::qualifications {

namespace {

// Serialises every read-modify-write of the settings file.
core::Mutex g_settings_mu;

std::filesystem::path settings_file() { return paths::data_dir() / "notification_settings.json"; }

// Replaces the whole file, so the caller must hold the mutex from before its load; otherwise a
// change saved in between would be lost.
void save(const json& settings) REQUIRES(g_settings_mu) { settings::write_json_file(settings_file(), settings, /*ensure_ascii=*/true); }

// Returns a copy, so a caller that edits the list has to put it back into the settings. A missing
// or malformed entry counts as an empty list.
json dismissed_of(const json& settings) {
    auto it = settings.find("dismissed");
    return it != settings.end() && it->is_array() ? *it : json::array();
}

// A threshold as an integer; a hand-edited file with another value counts as its default.
long long threshold(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_number()) return static_cast<long long>(it->get<double>());
    // The default is read through a const reference, where [] must not be given a missing key.
    // Each key asked for here therefore needs an entry in the defaults.
    return DEFAULT_NOTIFICATION_SETTINGS()[key].get<long long>();
}

// For example "12:certificate". With the type in the key, dismissing one reminder leaves the other
// of the same qualification visible.
std::string key_of(long long id, const std::string& type) { return std::to_string(id) + ":" + type; }

// Tests the most severe grade first, as the ranges overlap. With 0, 30 and 90, day 0 and earlier
// is expired, 1 to 30 alarm, 31 to 90 warning, and 91 gives null, meaning no reminder. An expired
// threshold of 10 delays that grade until ten days past the date.
const char* grade(long long days, long long expired, long long alarm, long long warning) {
    if (days <= -expired) return "expired";
    if (days <= alarm) return "alarm";
    if (days <= warning) return "warning";
    return nullptr;
}

json text_or_empty(const json& v) { return v.is_null() ? json("") : v; }

// Keeps day offsets inside what the calendar can write as four-digit years.
std::string clamped_iso(Date base, long long offset_days) {
    using namespace std::chrono;
    long long base_days = sys_days(base).time_since_epoch().count();
    long long low = sys_days(year(0) / 1 / 1).time_since_epoch().count();
    long long high = sys_days(year(9999) / 12 / 31).time_since_epoch().count();
    // The offset is clamped rather than the sum, so a huge threshold cannot overflow the addition;
    // it ends at the last day of 9999 instead.
    long long target = base_days + std::clamp(offset_days, low - base_days, high - base_days);
    return iso_date(year_month_day(sys_days(days(target))));
}

}  // namespace

// The keys update_thresholds accepts. "dismissed" is left out, so a thresholds update cannot
// overwrite the dismissals.
const std::vector<std::string>& threshold_keys() {
    static const std::vector<std::string> keys = {
        "certificate_warning_days",  "certificate_alarm_days",  "certificate_expired_days",
        "confirmation_interval_days", "confirmation_warning_days", "confirmation_alarm_days",
        "confirmation_expired_days"};
    return keys;
}

const json& DEFAULT_NOTIFICATION_SETTINGS() {
    static const json d = {{"certificate_warning_days", 90},  {"certificate_alarm_days", 30},
                           {"certificate_expired_days", 0},   {"confirmation_interval_days", 183},
                           {"confirmation_warning_days", 14}, {"confirmation_alarm_days", 7},
                           {"confirmation_expired_days", 0},  {"dismissed", json::array()}};
    return d;
}

json load_notification_settings() {
    json out = DEFAULT_NOTIFICATION_SETTINGS();
    if (auto stored = settings::read_json_file(settings_file()); stored && stored->is_object())
        for (auto it = stored->begin(); it != stored->end(); ++it) out[it.key()] = it.value();
    return out;
}

json update_thresholds(const json& values) {
    core::MutexLock lock(g_settings_mu);
    json settings = load_notification_settings();
    for (const auto& key : threshold_keys()) {
        auto it = values.find(key);
        if (it == values.end() || it->is_null()) continue;
        // Throwing here leaves the file untouched, even if earlier keys were already changed in
        // memory, because saving happens after the loop.
        if (it->get<long long>() < 0) throw http::HttpError(400, key + " must be >= 0");
        settings[key] = *it;
    }
    save(settings);
    return settings;
}

void dismiss_reminder(long long qualification_id, const std::string& type) {
    core::MutexLock lock(g_settings_mu);
    json settings = load_notification_settings();
    json dismissed = dismissed_of(settings);
    auto key = key_of(qualification_id, type);
    // Dismissing twice stores the key once, so a single erase in restore_reminder is enough.
    if (std::find(dismissed.begin(), dismissed.end(), json(key)) == dismissed.end()) dismissed.push_back(key);
    settings["dismissed"] = dismissed;
    save(settings);
}

void restore_reminder(long long qualification_id, const std::string& type) {
    core::MutexLock lock(g_settings_mu);
    json settings = load_notification_settings();
    json dismissed = dismissed_of(settings);
    auto it = std::find(dismissed.begin(), dismissed.end(), json(key_of(qualification_id, type)));
    // Nothing was dismissed, so the file is not rewritten.
    if (it == dismissed.end()) return;
    dismissed.erase(it);
    settings["dismissed"] = dismissed;
    save(settings);
}

// With the defaults the bounds are today plus 90 days and today minus 169 days (14 - 183). They
// rest on the warning thresholds alone, so they match the grading as long as warning is the widest
// of the grades.
ReminderWindow reminder_window(const json& settings, Date today) {
    long long cert_warning = threshold(settings, "certificate_warning_days");
    long long interval = threshold(settings, "confirmation_interval_days");
    long long conf_warning = threshold(settings, "confirmation_warning_days");
    // r = interval - (today - L) <= warning  <=>  L <= today - (interval - warning)
    return {clamped_iso(today, cert_warning), clamped_iso(today, conf_warning - interval)};
}

json build_reminders(const std::vector<ReminderSource>& sources, const json& settings, Date today,
                     bool with_dismissed) {
    using namespace std::chrono;
    const long long cert_warning = threshold(settings, "certificate_warning_days");
    const long long cert_alarm = threshold(settings, "certificate_alarm_days");
    const long long cert_expired = threshold(settings, "certificate_expired_days");
    const long long interval = threshold(settings, "confirmation_interval_days");
    const long long conf_warning = threshold(settings, "confirmation_warning_days");
    const long long conf_alarm = threshold(settings, "confirmation_alarm_days");
    const long long conf_expired = threshold(settings, "confirmation_expired_days");
    json dismissed = dismissed_of(settings);
    auto is_dismissed = [&](const std::string& key) {
        return std::find(dismissed.begin(), dismissed.end(), json(key)) != dismissed.end();
    };
    const auto today_days = sys_days(today);

    // The index is the rank: joining the buckets in order sorts the answer by severity, with the
    // order of the sources kept within each grade.
    std::vector<json> buckets[3];  // expired, alarm, warning
    std::vector<json> hidden[3];   // the dismissed ones, graded the same way
    auto put = [&](const char* severity, json reminder, bool is_hidden) {
        int b = std::string_view(severity) == "expired" ? 0 : std::string_view(severity) == "alarm" ? 1 : 2;
        (is_hidden ? hidden : buckets)[b].push_back(std::move(reminder));
    };
    auto common = [&](const char* type, const char* severity, const ReminderSource& s) {
        return json{{"type", type},
                    {"severity", severity},
                    {"welder_id", s.welder_id},
                    {"welder_name", s.welder_name},
                    {"welder_number", text_or_empty(s.welder_number)},
                    {"qualification_id", s.qualification_id},
                    {"designation", text_or_empty(s.designation)},
                    {"standard", s.standard},
                    {"certificate_number", text_or_empty(s.certificate_number)}};
    };
    for (const auto& s : sources) {
        auto expiry = parse_qual_date(s.valid_to);
        // Without a readable expiry date the record is skipped entirely, including its
        // confirmation reminder.
        if (!expiry) continue;
        long long d = (sys_days(*expiry) - today_days).count();
        if (const char* severity = grade(d, cert_expired, cert_alarm, cert_warning)) {
            bool off = is_dismissed(key_of(s.qualification_id, "certificate"));
            // Dismissed reminders are built only on request, and put() then files them apart from
            // the active ones.
            if (!off || with_dismissed) {
                json r = common("certificate", severity, s);
                r["valid_to"] = s.valid_to;
                r["days_remaining"] = d;
                put(severity, std::move(r), off);
            }
        }
        auto last = last_confirmation_date(s.confirmations, s.test_date);
        if (!last) continue;
        // Days left until the next confirmation is due, negative once overdue. With an interval of
        // 183 days, a confirmation 170 days ago leaves 13, a warning; one 176 days ago leaves 7,
        // an alarm.
        long long r_days = interval - (today_days - sys_days(*last)).count();
        if (const char* severity = grade(r_days, conf_expired, conf_alarm, conf_warning)) {
            bool off = is_dismissed(key_of(s.qualification_id, "confirmation"));
            if (!off || with_dismissed) {
                json r = common("confirmation", severity, s);
                r["last_confirmation"] = format_qual_date(*last);
                r["confirmation_deadline"] = format_qual_date(year_month_day(sys_days(*last) + days(interval)));
                r["days_remaining"] = r_days;
                put(severity, std::move(r), off);
            }
        }
    }
    // Moving the elements out leaves the buckets at their size, so the counts below are still
    // right.
    json list = json::array();
    for (auto& b : buckets)
        for (auto& r : b) list.push_back(std::move(r));
    json answer{{"notifications", std::move(list)},
                {"counts",
                 {{"total", buckets[0].size() + buckets[1].size() + buckets[2].size()},
                  {"expired", buckets[0].size()},
                  {"alarm", buckets[1].size()},
                  {"warning", buckets[2].size()}}}};
    // The counts cover active reminders only; the dismissed ones are added as a separate list, in
    // the same order of severity.
    if (with_dismissed) {
        json off = json::array();
        for (auto& b : hidden)
            for (auto& r : b) off.push_back(std::move(r));
        answer["dismissed"] = std::move(off);
    }
    return answer;
}

}  // namespace tavrin::qualifications
