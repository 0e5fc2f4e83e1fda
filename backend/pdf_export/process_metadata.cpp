/*
 * Turns the welding-process JSON into sets of process codes and lists of further-information
 * parameters, and holds the result for the whole program. Loading reads and parses the file, then
 * building derives the sets; the first ensure_process_metadata() call installs the outcome, which
 * process_metadata() merely hands out. Whether a parameter applies is decided in two steps: per
 * process while building, per layer in further_param_applies. g_mutex guards the shared pointer,
 * while the metadata behind it is const and read without a lock.
 */
#include "backend/pdf_export/process_metadata.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"

namespace tavrin::pdf {

namespace {

// Strings give their bare text, other values their JSON text, so the number 111 and the string
// "111" compare as equal. dump() alone would put quotes around a string.
std::string text_of(const Json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

core::Mutex g_mutex;
std::shared_ptr<const ProcessMetadata> g_meta GUARDED_BY(g_mutex);
// Replaced metadata stays alive: callers may still hold references into it.
std::vector<std::shared_ptr<const ProcessMetadata>> g_retired GUARDED_BY(g_mutex);

}  // namespace

// A missing 'processes' object or a process without 'groups' is an error; the optional parts
// (parameter groups, further-information groups, their conditions) are skipped when absent or of
// the wrong type.
ProcessMetadata build_process_metadata(const Json& raw) {
    ProcessMetadata m;
    m.raw = raw;
    if (!raw.is_object()) throw std::runtime_error("processMetadata.json does not hold an object");
    auto procs = raw.find("processes");
    if (procs == raw.end() || !procs->is_object())
        throw std::runtime_error("processMetadata.json has no 'processes' object");

    // A named object, because `groups` is a reference that may be bound to it until the function
    // ends.
    const Json empty = Json::object();
    auto groups_it = raw.find("parameterGroups");
    const Json& groups = (groups_it != raw.end() && groups_it->is_object()) ? *groups_it : empty;
    std::vector<std::string> further_groups;
    if (auto fg = raw.find("furtherInfoGroups"); fg != raw.end() && fg->is_array()) {
        for (const auto& g : *fg) further_groups.push_back(text_of(g));
    }

    for (auto it = procs->begin(); it != procs->end(); ++it) {
        const std::string& code = it.key();
        const Json& proc = it.value();
        auto gs = proc.is_object() ? proc.find("groups") : proc.end();
        if (!proc.is_object() || gs == proc.end() || !gs->is_array())
            throw std::runtime_error(fmt::format("process '{}' has no 'groups'", code));
        std::set<std::string> has;
        for (const auto& g : *gs) has.insert(text_of(g));
        auto in = [&](const char* name) { return has.count(name) > 0; };

        if (in("FillerMetal")) m.FILLER_METAL_PROCESSES.insert(code);
        if (in("ShieldingGas")) m.SHIELDING_GAS_PROCESSES.insert(code);
        if (in("PurgingGas")) m.PURGING_GAS_PROCESSES.insert(code);
        // The two special groups count as electrical as well: a process with only
        // ManualElectricalParameters lands in both the electrical and the manual set.
        if (in("ElectricalParameters") || in("ManualElectricalParameters") ||
            in("ElectricalParametersMulti")) {
            m.ELECTRICAL_PROCESSES.insert(code);
        }
        if (in("ManualElectricalParameters")) m.MANUAL_ELECTRICAL_PROCESSES.insert(code);
        if (in("ElectricalParametersMulti")) m.ELECTRODE_COUNT_PROCESSES.insert(code);
        if (in("WIGPlasmaCurrentProcess")) m.WIG_CURRENT_PROCESSES.insert(code);
        if (in("PulseParameters")) m.PULSE_PROCESSES.insert(code);
        if (in("MSGPulseParameters")) m.MSG_PULSE_PROCESSES.insert(code);
        if (in("Oscillation")) m.WEAVING_PROCESSES.insert(code);

        std::vector<FurtherInfoParam> params;
        // Looping over the file's furtherInfoGroups, not over the process's own groups, gives the
        // parameters the same order for every process.
        for (const auto& gname : further_groups) {
            if (!has.count(gname)) continue;
            auto g = groups.find(gname);
            if (g == groups.end() || !g->is_object()) continue;
            auto fp = g->find("furtherInfoParams");
            if (fp == g->end() || !fp->is_array()) continue;
            // The condition belongs to the group and is copied to each of its parameters. Without
            // `appliesWhen` the field stays empty and the parameter fits any layer; a field
            // without `equals` leaves no value that could match.
            std::string when_field;
            std::vector<std::string> when_values;
            if (auto w = g->find("appliesWhen"); w != g->end() && w->is_object()) {
                when_field = w->contains("field") ? text_of((*w)["field"]) : "";
                if (auto eq = w->find("equals"); eq != w->end()) {
                    if (eq->is_array()) {
                        for (const auto& v : *eq) when_values.push_back(text_of(v));
                    } else {
                        when_values.push_back(text_of(*eq));
                    }
                }
            }
            for (const auto& p : *fp) {
                if (!p.is_object()) continue;
                FurtherInfoParam entry;
                entry.label = p.contains("label") ? text_of(p["label"]) : "";
                entry.field = p.contains("field") ? text_of(p["field"]) : "";
                if (auto t = p.find("type"); t != p.end() && !t->is_null()) entry.type = text_of(*t);
                if (auto r = p.find("requiresGroups"); r != p.end() && r->is_array()) {
                    // One missing group is enough to make this false: if A and B are required and
                    // the process has only A, the parameter does not apply. The entry is still
                    // listed, so users of the list have to ask further_param_applies.
                    for (const auto& need : *r) entry.process_applies = entry.process_applies && has.count(text_of(need)) > 0;
                }
                entry.when_field = when_field;
                entry.when_values = when_values;
                params.push_back(std::move(entry));
            }
        }
        if (!params.empty()) m.PROCESS_PARAMS.emplace(code, std::move(params));
    }
    // Copied after the loop, when the electrical set is complete.
    m.WIRE_FEED_PROCESSES = m.ELECTRICAL_PROCESSES;
    return m;
}

// The process's verdict comes first, then the layer's. With when_values "a" and "b", a layer
// holding "b" passes, while one whose field is missing or null does not.
bool further_param_applies(const FurtherInfoParam& param, const Json& layer) {
    if (!param.process_applies) return false;
    if (param.when_field.empty()) return true;
    auto it = layer.is_object() ? layer.find(param.when_field) : layer.end();
    if (!layer.is_object() || it == layer.end() || it->is_null()) return false;
    const std::string value = text_of(*it);
    for (const auto& v : param.when_values)
        if (v == value) return true;
    return false;
}

ProcessMetadata load_process_metadata(const std::filesystem::path& file) {
    auto text = core::read_file(file);
    if (!text) throw std::runtime_error(fmt::format("cannot read {}", file.string()));
    Json raw;
    try {
        raw = Json::parse(*text);
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(fmt::format("processMetadata.json is not valid JSON: {}", e.what()));
    }
    return build_process_metadata(raw);
}

const ProcessMetadata& ensure_process_metadata() {
    // Held during loading too, so that simultaneous first callers wait and then share one result.
    core::MutexLock lock(g_mutex);
    // Loaded once; a failed attempt leaves nothing behind, so the next request tries again.
    if (!g_meta) {
        g_meta = std::make_shared<const ProcessMetadata>(
            load_process_metadata(paths::bundle_dir() / "processMetadata.json"));
    }
    return *g_meta;
}

// Never loads anything itself: ensure_process_metadata() or set_process_metadata() must have
// succeeded before.
const ProcessMetadata& process_metadata() {
    core::MutexLock lock(g_mutex);
    if (!g_meta) throw std::logic_error("process metadata not loaded");
    return *g_meta;
}

void set_process_metadata(ProcessMetadata meta) {
    core::MutexLock lock(g_mutex);
    // The old object is kept before the pointer is overwritten, since the functions above hand out
    // plain references that do not keep it alive. Once metadata is installed here,
    // ensure_process_metadata() no longer reads the file.
    if (g_meta) g_retired.push_back(g_meta);
    g_meta = std::make_shared<const ProcessMetadata>(std::move(meta));
}

}  // namespace tavrin::pdf
