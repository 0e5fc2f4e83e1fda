#pragma once
// Welding-process metadata (processMetadata.json): which parameter groups each process has, and
// from that the process sets that decide the columns of the WPS PDF and the further-information
// parameters per process.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::pdf {

using Json = nlohmann::ordered_json;

using ProcessSet = std::set<std::string>;

struct FurtherInfoParam {
    std::string label;                // default label (the metadata's own text)
    std::string field;                // key in a layer object
    std::optional<std::string> type;  // "droplet", "direction" or none
    // Whether the parameter has a use for a run at all: false when the process lacks a group the
    // parameter needs (`requiresGroups`: a gas nozzle for a self-shielded wire); with `when_field`
    // set, only for runs whose value of that field is one of `when_values` (the group's
    // `appliesWhen`: oscillation width for weaving beads only).
    bool process_applies = true;
    std::string when_field;
    std::vector<std::string> when_values;
};

struct ProcessMetadata {
    Json raw;
    ProcessSet FILLER_METAL_PROCESSES;
    ProcessSet SHIELDING_GAS_PROCESSES;
    ProcessSet PURGING_GAS_PROCESSES;
    ProcessSet ELECTRICAL_PROCESSES;
    ProcessSet MANUAL_ELECTRICAL_PROCESSES;
    ProcessSet WIRE_FEED_PROCESSES;
    ProcessSet ELECTRODE_COUNT_PROCESSES;
    ProcessSet WIG_CURRENT_PROCESSES;
    ProcessSet PULSE_PROCESSES;
    ProcessSet MSG_PULSE_PROCESSES;
    // Group "Oscillation": processes for which a run's weaving is stated.
    ProcessSet WEAVING_PROCESSES;
    // Process code -> its further-info parameters in display order; no entry when empty.
    std::map<std::string, std::vector<FurtherInfoParam>> PROCESS_PARAMS;
};

// Whether a further-info parameter has a use for this run (see FurtherInfoParam).
bool further_param_applies(const FurtherInfoParam& param, const Json& layer);

// Builds the sets and PROCESS_PARAMS. Throws std::runtime_error when `processes` is missing or a
// process has no `groups` array.
ProcessMetadata build_process_metadata(const Json& raw);
// Reads and builds; throws std::runtime_error when the file is missing or not valid JSON.
ProcessMetadata load_process_metadata(const std::filesystem::path& file);

// The metadata of the running PDF module (processMetadata.json of BUNDLE_DIR), loaded once by
// ensure_process_metadata(); read-only afterwards. process_metadata() throws std::logic_error
// before it has been loaded.
const ProcessMetadata& ensure_process_metadata();
const ProcessMetadata& process_metadata();
// Installs metadata for the running process (tests, tools).
void set_process_metadata(ProcessMetadata meta);

}  // namespace tavrin::pdf
