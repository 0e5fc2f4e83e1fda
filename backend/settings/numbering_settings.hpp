#pragma once
// Document numbering: one pattern and running counter per document family.
//
// The pattern and the counter are shown and kept in the family's JSON file in DATA_DIR, which
// other tools read. The counter itself advances in the database (table numbering_counters),
// inside the creating transaction: it is durable exactly when the create is, a create rolled back
// never advances it, and it costs no flush of its own. The file follows the table a moment later
// (written in the background, several advances in one write). Wherever the two are read, the
// larger counter counts, so a file write lost in a crash never shows an older counter, and start-up
// writes the larger value back to both.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::db {
class Session;
}

namespace tavrin::settings {

enum class NumberingFamily { Wps, Wpqr, AsmeWps, AsmePqr, AwsWps, AwsPqr };

struct NumberingInfo {
    NumberingFamily family;
    const char* file;  // "numbering_settings.json"
    const char* path;  // endpoint path below /api/settings: "/numbering"
    const char* key;   // the family's row in numbering_counters: "wps"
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

// The pattern from the family's file (or its default when the file is missing, unreadable or
// lacks the key) and the larger of the file's and the database's counter. Without a session of
// the caller's, one of its own is used (the file alone while no database is open).
NumberingSettings load_numbering(NumberingFamily f, db::Session& s);
NumberingSettings load_numbering(NumberingFamily f);

// Applies a change to the current settings, commits the counter to the database and writes the
// file; both are on disk when it returns. The change may throw to leave everything as it was.
// Returns the settings written.
NumberingSettings update_numbering(NumberingFamily f, const std::function<void(NumberingSettings&)>& change);
void save_numbering(NumberingFamily f, const NumberingSettings& s);

// Replaces "%n" with the counter, then "%y" (four-digit year), "%m" and "%d" (two digits) with
// today's local date; every other character stays.
std::string format_wps_nr(const std::string& pattern, int64_t counter);
std::string format_wps_nr(const std::string& pattern, int64_t counter, const std::tm& local_date);
std::string next_number(NumberingFamily f, db::Session& s);
std::string next_number(NumberingFamily f);

// Adds one to the family's counter inside the caller's (creating) transaction. Once that is
// committed, call follow_numbering_file so that the file catches up.
void advance_counter(db::Session& s, NumberingFamily f);
// Brings the family's file up to the database's counter in the background; returns at once.
void follow_numbering_file(NumberingFamily f);
// Waits until every file that was behind has been written (or a write has failed).
void flush_numbering_files();

// Adds one in a transaction of its own, durable before it returns (the file follows).
void increment_family_counter(NumberingFamily f);
void increment_counter();  // EN ISO WPS (every document type)
void increment_wpqr_counter();
void increment_asme_wps_counter();
void increment_asme_pqr_counter();
void increment_aws_wps_counter();
void increment_aws_pqr_counter();

// Start-up (and after a restore): creates numbering_counters and sets the database and every file
// that is behind to the larger of the two counters.
void register_numbering_counters();
void reconcile_numbering(db::Session& s);

}  // namespace tavrin::settings
