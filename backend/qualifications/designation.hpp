#pragma once
// Designation lines of welder qualifications (ISO 9606, ISO 14732, EN 287-1), built from the test
// conditions by fixed rules, and the edition years printed after the standard numbers.
// Pure functions, except that the editions default to the settings file.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::qualifications {

using json = nlohmann::ordered_json;

// {"ISO 9606-1": "2017", "ISO 14732": "2013", "EN 287-1": "2011"}, in that order.
const json& DEFAULT_EDITIONS();

// The editions of DATA_DIR/standard_editions.json over the defaults. Never fails.
json load_editions();
// Merges the three known keys of `editions` (non-null values, as trimmed text) into the stored map
// and writes the file; other keys are ignored. One save at a time: no two merges interleave.
json save_editions(const json& editions);

// "ISO 9606-1:2017", or the standard alone when it has no (or an empty) year.
std::string standard_label(const std::string& standard, const json* editions = nullptr);

// The designation of a record; the empty text for null or empty test data.
std::string build_designation(const json& standard, const json& sub_standard, const json& test_data,
                               const json* editions = nullptr);
// The designation of a double certificate's second test piece, or nothing.
std::optional<std::string> second_designation(const json& standard, const json& sub_standard, const json& test_data,
                                               const json* editions = nullptr);

// The text of a test-data value as the designation prints it (numbers in their decimal form).
std::string value_text(const json& v);
// Set: not absent, not null, not empty, not zero, not false.
bool is_set(const json& v);

}  // namespace tavrin::qualifications
