#pragma once
// Dates that users type on certificates (DD.MM.YYYY), the server's local date (replaceable in
// tests), and when a qualification's six-monthly confirmation falls due.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::qualifications {

using Date = std::chrono::year_month_day;

// A confirmation is due this many days after the last one (or the test): five months, one month
// before the six-month deadline.
inline constexpr int kConfirmationDueDays = 152;

// Three dot-separated decimal integers forming a valid calendar date; nothing otherwise.
std::optional<Date> parse_qual_date(const nlohmann::ordered_json& text);
std::optional<Date> parse_qual_date(std::string_view text);
inline std::optional<Date> parse_qual_date(const std::string& text) { return parse_qual_date(std::string_view(text)); }
inline std::optional<Date> parse_qual_date(const char* text) { return parse_qual_date(std::string_view(text)); }
// DD.MM.YYYY with two-digit day and month.
std::string format_qual_date(Date d);
// YYYY-MM-DD, which sorts as text in date order.
std::string iso_date(Date d);

// The server's local date; tests install their own clock.
Date today();
void set_today(std::function<Date()> clock);
void reset_today();

// The latest parsable date among the object entries of `confirmations`, else the test date.
std::optional<Date> last_confirmation_date(const nlohmann::ordered_json& confirmations,
                                           const nlohmann::ordered_json& test_date);

// The stored look-up keys that let the due list select its rows by index instead of reading
// every qualification: `last_confirmed_on` (ISO date, or "none" when no date parses) and
// `expires_on` (ISO date, or "" when `valid_to` does not parse: such a record never expires).
nlohmann::ordered_json due_keys(const nlohmann::ordered_json& confirmations, const nlohmann::ordered_json& test_date,
                                const nlohmann::ordered_json& valid_to);

}  // namespace tavrin::qualifications
