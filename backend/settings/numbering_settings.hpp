#pragma once
// Document numbering: one pattern and running counter per document family, each in its own JSON
// file in DATA_DIR. The creating endpoints advance their family's counter after the commit.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::settings {

enum class NumberingFamily { Wps, Wpqr, AsmeWps, AsmePqr, AwsWps, AwsPqr };

struct NumberingInfo {
    NumberingFamily family;
    const char* file;  // "numbering_settings.json"
    const char* path;  // endpoint path below /api/settings: "/numbering"
};
const std::vector<NumberingInfo>& numbering_families();
const NumberingInfo& numbering_info(NumberingFamily f);

// The largest counter: an increment there leaves it as it is rather than wrapping round.
inline constexpr int64_t kMaxCounter = INT64_MAX;

struct NumberingSettings {
    std::string format = "%n";
    int64_t counter = 1;
    nlohmann::ordered_json to_json() const;
};

// The family's file, or the defaults when it is missing, unreadable or no JSON object; a key that
// is missing or of the wrong kind (a hand-edited file) takes its default.
NumberingSettings load_numbering(NumberingFamily f);
void save_numbering(NumberingFamily f, const NumberingSettings& s);
// Read, change and write as one step: no concurrent change of the family is lost in between.
// The change may throw to leave the settings as they are. Returns the settings written.
NumberingSettings update_numbering(NumberingFamily f, const std::function<void(NumberingSettings&)>& change);

// Replaces "%n" with the counter, then "%y" (four-digit year), "%m" and "%d" (two digits) with
// today's local date; every other character stays.
std::string format_wps_nr(const std::string& pattern, int64_t counter);
std::string format_wps_nr(const std::string& pattern, int64_t counter, const std::tm& local_date);
std::string next_number(NumberingFamily f);

// Adds one, on disk before it returns. Called once the creating transaction has been committed.
void increment_family_counter(NumberingFamily f);
void increment_counter();  // EN ISO WPS (every document type)
void increment_wpqr_counter();
void increment_asme_wps_counter();
void increment_asme_pqr_counter();
void increment_aws_wps_counter();
void increment_aws_pqr_counter();

}  // namespace tavrin::settings
