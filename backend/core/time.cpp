/*
 * Converts between time points and stored UTC texts with microseconds. Parsing reads the date
 * first, then an optional time, fraction and offset, moving a position through the text, and
 * subtracts the offset to reach UTC. ensure_utc runs both directions, so differing stored forms
 * come out in one shape.
 */
#include "backend/core/time.hpp"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace tavrin::core {

std::string format_utc(Clock::time_point tp) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
    long long secs = us / 1000000;
    long long frac = us % 1000000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1
    // microsecond, secs 0 and frac -1 become -1 and 999999, which prints as 23:59:59.999999 of the
    // day before.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string utcnow() { return format_utc(Clock::now()); }

std::optional<Clock::time_point> parse_timestamp(const std::string& s) {
    int y, mo, d, h = 0, mi = 0, se = 0;
    if (s.size() < 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
    size_t pos = 10;
    long long micros = 0;
    int offset_min = 0;
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d", &h, &mi) != 2) return std::nullopt;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            if (std::sscanf(s.c_str() + pos + 1, "%2d", &se) != 1) return std::nullopt;
            pos += 3;
        }
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            // Scales the fraction to microseconds: ".5" is read as 5 and padded to 500000, while
            // digits after the sixth are skipped without rounding.
            int digits = 0;
            while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) {
                if (digits < 6) micros = micros * 10 + (s[pos] - '0'), ++digits;
                ++pos;
            }
            while (digits++ < 6) micros *= 10;
        }
        if (pos < s.size()) {
            if (s[pos] == 'Z') {
                ++pos;
            } else if (s[pos] == '+' || s[pos] == '-') {
                int oh = 0, om = 0;
                int sign = s[pos] == '-' ? -1 : 1;
                if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d", &oh, &om) < 1) return std::nullopt;
                // Minutes ahead of UTC, subtracted below: 12:00+02:00 gives 120 and ends as 10:00
                // UTC.
                offset_min = sign * (oh * 60 + om);
                pos = s.size();
            }
        }
        if (pos != s.size()) return std::nullopt;
    } else if (pos != s.size()) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // timegm reads the fields as UTC; mktime would apply the time zone of the machine.
    auto t = timegm(&tm);
    return Clock::time_point(std::chrono::seconds(t) - std::chrono::minutes(offset_min)) +
           std::chrono::microseconds(micros);
}

std::string ensure_utc(const std::string& stored) {
    auto tp = parse_timestamp(stored);
    if (!tp) return stored;
    auto text = format_utc(*tp);
    text[10] = 'T';
    // Drops the point and six zeros of a whole second, so 12:00:00.000000 becomes 12:00:00Z, while
    // 12:00:00.500000 keeps all six digits.
    if (text.ends_with(".000000")) text.resize(text.size() - 7);
    return text + "Z";
}

}  // namespace tavrin::core
