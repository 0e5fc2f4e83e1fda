#pragma once
// Reminders of expiring certificates and due six-monthly confirmations, graded by thresholds
// the user sets, with dismissals; both live in DATA_DIR/notification_settings.json.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/qualifications/dates.hpp"

namespace tavrin::qualifications {

using json = nlohmann::ordered_json;

// The seven thresholds in their order, and the defaults with `dismissed`.
const std::vector<std::string>& threshold_keys();
const json& DEFAULT_NOTIFICATION_SETTINGS();

// The stored keys over the defaults (unknown keys kept). Never fails.
json load_notification_settings();

// The read-modify-write steps on the file; each holds the one lock for its whole step.
// update_thresholds throws http::HttpError 400 "{field} must be >= 0" at the first negative value
// and then saves nothing. Both return the settings after the step.
json update_thresholds(const json& values);
// Adds or removes "<qualification_id>:<type>"; restore saves only when it removed something.
void dismiss_reminder(long long qualification_id, const std::string& type);
void restore_reminder(long long qualification_id, const std::string& type);

// One qualification as the reminder list reads it.
struct ReminderSource {
    long long qualification_id = 0;
    long long welder_id = 0;
    json welder_name, welder_number, designation, standard, certificate_number, valid_to, test_date, confirmations;
};

// The reminders of the sources, expired first, then alarm, then warning (stable), with the counts:
// {"notifications": [...], "counts": {"total", "expired", "alarm", "warning"}}. With `with_dismissed`
// the answer also lists the dismissed reminders under "dismissed" (not counted), so they can be restored.
json build_reminders(const std::vector<ReminderSource>& sources, const json& settings, Date today,
                     bool with_dismissed = false);

// The widest dates that can still give a reminder, for selecting candidate rows by index:
// certificates expiring on or before `expiry_until`, confirmations last made on or before
// `confirmed_until` (ISO dates, clamped to the years 0000 to 9999).
struct ReminderWindow {
    std::string expiry_until;
    std::string confirmed_until;
};
ReminderWindow reminder_window(const json& settings, Date today);

}  // namespace tavrin::qualifications
