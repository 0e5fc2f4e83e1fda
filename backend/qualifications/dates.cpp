/*
 * Turns typed certificate dates into calendar dates and back into display or ISO text, and derives
 * the look-up keys stored with a qualification. Text goes through one strict parser, whose empty
 * result means "no date" to the functions that build the keys. The current date comes from a
 * replaceable clock held under a mutex, falling back to the system's local time.
 */
#include "backend/qualifications/dates.hpp"

#include <charconv>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "backend/core/mutex.hpp"

namespace tavrin::qualifications {

using json = nlohmann::ordered_json;

std::optional<Date> parse_qual_date(const json& text) {
    if (!text.is_string()) return std::nullopt;
    return parse_qual_date(std::string_view(text.get_ref<const std::string&>()));
}

std::optional<Date> parse_qual_date(std::string_view s) {
    long long parts[3];
    size_t n = 0, pos = 0;
    while (true) {
        auto dot = s.find('.', pos);
        auto piece = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // Checked before anything is stored, so a fourth piece, as in "1.2.2024.", never writes
        // past parts[2]. The limit of nine digits keeps v far from overflow, and the range test
        // below makes the later casts to int exact.
        if (n == 3 || piece.empty() || piece.size() > 9) return std::nullopt;
        long long v = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        parts[n++] = v;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (n != 3 || parts[2] < 1 || parts[2] > 9999 || parts[1] < 1 || parts[1] > 12 || parts[0] < 1 || parts[0] > 31)
        return std::nullopt;
    Date d{std::chrono::year(int(parts[2])), std::chrono::month(unsigned(parts[1])), std::chrono::day(unsigned(parts[0]))};
    // The ranges above still let through days such as 31.02.2024; ok() knows month lengths and
    // leap years.
    if (!d.ok()) return std::nullopt;
    return d;
}

std::string format_qual_date(Date d) {
    // Written by hand: the due list formats thousands of dates per answer.
    char text[24];
    auto two = [](char* at, unsigned v) {
        at[0] = static_cast<char>('0' + v / 10 % 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    two(text, unsigned(d.day()));
    text[2] = '.';
    two(text + 3, unsigned(d.month()));
    text[5] = '.';
    auto end = std::to_chars(text + 6, text + sizeof text, int(d.year())).ptr;
    // to_chars writes no terminating zero, so the string is built from the end pointer.
    return std::string(text, end);
}

std::string iso_date(Date d) {
    return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

namespace {
core::Mutex g_mu;
std::function<Date()> g_clock GUARDED_BY(g_mu);

Date local_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January 2024.
    return Date{std::chrono::year(tm.tm_year + 1900), std::chrono::month(unsigned(tm.tm_mon + 1)),
                std::chrono::day(unsigned(tm.tm_mday))};
}
}  // namespace

Date today() {
    std::function<Date()> clock;
    {
        core::MutexLock lock(g_mu);
        clock = g_clock;
    }
    // The copied clock runs after the lock is released, so it may itself call set_today without
    // deadlocking.
    return clock ? clock() : local_today();
}

void set_today(std::function<Date()> clock) {
    core::MutexLock lock(g_mu);
    g_clock = std::move(clock);
}

void reset_today() { set_today(nullptr); }

std::optional<Date> last_confirmation_date(const json& confirmations, const json& test_date) {
    std::optional<Date> last;
    if (confirmations.is_array()) {
        for (const auto& c : confirmations) {
            if (!c.is_object()) continue;
            auto it = c.find("date");
            if (it == c.end()) continue;
            if (auto d = parse_qual_date(*it); d && (!last || std::chrono::sys_days(*d) > std::chrono::sys_days(*last)))
                last = d;
        }
    }
    if (last) return last;
    // Reached only when no confirmation has a readable date; one that parses wins even if it is
    // older than the test.
    return parse_qual_date(test_date);
}

json due_keys(const json& confirmations, const json& test_date, const json& valid_to) {
    auto last = last_confirmation_date(confirmations, test_date);
    auto expiry = parse_qual_date(valid_to);
    return {{"last_confirmed_on", last ? iso_date(*last) : "none"}, {"expires_on", expiry ? iso_date(*expiry) : ""}};
}

}  // namespace tavrin::qualifications
