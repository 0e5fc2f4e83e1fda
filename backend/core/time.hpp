#pragma once
// Time stamps are stored as UTC wall-clock texts "YYYY-MM-DD HH:MM:SS.ffffff" and answered as
// ISO 8601 in UTC with the designator Z.
#include <chrono>
#include <optional>
#include <string>

namespace tavrin::core {

using Clock = std::chrono::system_clock;

std::string utcnow();
std::string format_utc(Clock::time_point tp);
// Reads the stored forms (with or without fraction, "T" or blank, optional offset or Z).
std::optional<Clock::time_point> parse_timestamp(const std::string& text);
// The API form of a stored time stamp; texts that are no time stamp are answered unchanged.
std::string ensure_utc(const std::string& stored);

}  // namespace tavrin::core
