/*
 * Builds the one-line designation of a welder or operator qualification from its test data, using
 * a table of rules per standard. The standard and its part choose a label with an edition year and
 * a table; each rule then appends at most one piece of text, and the pieces are joined with
 * blanks. Edition years come from built-in defaults overlaid by a JSON file in the data directory,
 * unless the caller passes its own. Saving editions is serialised by a mutex that loading does not
 * take.
 */
#include "backend/qualifications/designation.hpp"

#include <mutex>
#include <vector>

#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::qualifications {

namespace {

// Only these keys pass from a file or a caller into the editions; merge_known drops others without
// an error.
const char* const kEditionKeys[] = {"ISO 9606-1", "ISO 14732", "EN 287-1"};

std::filesystem::path editions_file() { return paths::data_dir() / "standard_editions.json"; }

std::string as_text(const json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

void merge_known(json& into, const json& from) {
    if (!from.is_object()) return;
    for (const char* key : kEditionKeys) {
        auto it = from.find(key);
        // A missing or null entry keeps the year already in `into`, while an empty text replaces
        // it, and standard_label then leaves the year out.
        if (it != from.end() && !it->is_null()) into[key] = core::trim(as_text(*it));
    }
}

// Every read-modify-write of the editions file.
core::Mutex g_editions_mu;

// ---- the rules ------------------------------------------------------------------------------

enum class Pick {
    Key,        // the value of `key`, between prefix and suffix
    Process,    // the process, with "/" and the second process when that is set; always present
    Group,      // ISO 9606-1: material group for processes 142 and 311, filler group otherwise
    Thickness,  // ISO 9606-1: "t" + thickness for fillet welds, "s" + deposit thickness otherwise
};

// One step of a designation. key, prefix and suffix are read only for Pick::Key; the other picks
// have their field names and prefixes built into apply.
struct Element {
    Pick pick;
    const char* key = nullptr;
    const char* prefix = "";
    const char* suffix = "";
};

// The order of a table is the order of the text. With mech_single_or_multi_run "multi", the second
// rule gives "Mech: multi-run".
const std::vector<Element> kIso14732 = {
    {Pick::Process},
    {Pick::Key, "mech_single_or_multi_run", "Mech: ", "-run"},
    {Pick::Key, "auto_single_or_multi_run", "Auto: ", "-run"},
};

// EN 287-1 and ISO 9606 parts 2 to 5.
const std::vector<Element> kGeneral = {
    {Pick::Process},
    {Pick::Key, "product_type"},
    {Pick::Key, "joint_type"},
    {Pick::Key, "material_group"},
    {Pick::Key, "filler_type"},
    {Pick::Key, "thickness", "t"},
    {Pick::Key, "diameter", "D"},
    {Pick::Key, "welding_position"},
    {Pick::Key, "second_welding_position"},
    {Pick::Key, "weld_details"},
    {Pick::Key, "single_or_multi_layer"},
};

// Example with the default editions: process "111", product_type "P", joint_type "FW",
// filler_group "FM1", filler_type "B", thickness 10, welding_position "PB" and
// single_or_multi_layer "ml" give "ISO 9606-1:2017 111 P FW FM1 B t10 PB ml".
const std::vector<Element> kIso9606Part1 = {
    {Pick::Process},
    {Pick::Key, "product_type"},
    {Pick::Key, "joint_type"},
    {Pick::Group},
    {Pick::Key, "filler_type"},
    {Pick::Thickness},
    {Pick::Key, "diameter", "D"},
    {Pick::Key, "welding_position"},
    {Pick::Key, "second_welding_position"},
    {Pick::Key, "weld_details"},
    {Pick::Key, "single_or_multi_layer"},
};

// Fixed years of the ISO 9606 parts without an edition setting.
const char* fixed_part_year(long long part) {
    switch (part) {
        case 2: return "2004";
        case 3: return "1999";
        case 4: return "1999";
        case 5: return "2000";
        default: return "";
    }
}

// Returns a reference into `data`, or to a shared null when the key is absent, so lookups copy
// nothing and a missing field reads like a null one. The result must not outlive `data`.
const json& member(const json& data, const char* key) {
    static const json null_value;
    auto it = data.find(key);
    return it == data.end() ? null_value : *it;
}

// Appends prefix + value + suffix when the value is set.
void add_if_set(std::vector<std::string>& out, const json& v, const char* prefix, const char* suffix = "") {
    if (is_set(v)) out.push_back(prefix + value_text(v) + suffix);
}

void apply(const std::vector<Element>& rules, const json& data, std::vector<std::string>& out) {
    for (const auto& e : rules) {
        switch (e.pick) {
            case Pick::Key:
                add_if_set(out, member(data, e.key), e.prefix, e.suffix);
                break;
            case Pick::Process: {
                const json& p = member(data, "process");
                std::string text = p.is_null() ? "" : value_text(p);
                const json& second = member(data, "second_process");
                // Process "141" with second process "111" becomes "141/111".
                if (is_set(second)) text += "/" + value_text(second);
                out.push_back(text);
                break;
            }
            case Pick::Group: {
                const json& p = member(data, "process");
                std::string process = p.is_null() ? "" : value_text(p);
                bool by_material = process == "142" || process == "311";
                add_if_set(out, member(data, by_material ? "material_group" : "filler_group"), "");
                break;
            }
            case Pick::Thickness: {
                const json& joint = member(data, "joint_type");
                // Just one of the two fields is looked at: a joint other than "FW" without a
                // deposit thickness gets no thickness text, even when `thickness` is set.
                if (joint.is_string() && joint.get<std::string>() == "FW") add_if_set(out, member(data, "thickness"), "t");
                else add_if_set(out, member(data, "deposit_thickness"), "s");
                break;
            }
        }
    }
}

// Fractions are cut off, so 2.0 selects part 2. Null, text and other non-numbers give 0, which
// build_designation treats as part 1.
long long part_number(const json& sub_standard) {
    if (sub_standard.is_number_integer()) return sub_standard.get<long long>();
    if (sub_standard.is_number()) return static_cast<long long>(sub_standard.get<double>());
    return 0;
}

}  // namespace

const json& DEFAULT_EDITIONS() {
    static const json d = {{"ISO 9606-1", "2017"}, {"ISO 14732", "2013"}, {"EN 287-1", "2011"}};
    return d;
}

// Starts from a copy of the defaults, so a stored file holding only some of the keys still yields
// a year for each standard.
json load_editions() {
    json out = DEFAULT_EDITIONS();
    if (auto stored = settings::read_json_file(editions_file())) merge_known(out, *stored);
    return out;
}

json save_editions(const json& editions) {
    // Held from load to write, so two concurrent saves that change different standards keep both
    // changes. load_editions must stay free of this lock, since it is called here while the lock
    // is held.
    core::MutexLock lock(g_editions_mu);
    json out = load_editions();
    merge_known(out, editions);
    settings::write_json_file(editions_file(), out);
    return out;
}

// Decides whether a field appears in a designation: null, false, zero, empty text and empty
// containers count as not set. The text "0" is set, whereas the number 0 is not.
bool is_set(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    // Integers without a decimal point, other numbers in their shortest round-trip form (3.0 stays 3.0).
    return v.dump();
}

std::string standard_label(const std::string& standard, const json* editions) {
    // Declared outside the if because `editions` may point at it until the function returns.
    json loaded;
    if (!editions) {
        loaded = load_editions();
        editions = &loaded;
    }
    auto it = editions->find(standard);
    // A year that is missing, empty or not a string gives the bare standard name, without a colon.
    std::string year = it != editions->end() && it->is_string() ? it->get<std::string>() : "";
    return year.empty() ? standard : standard + ":" + year;
}

std::string build_designation(const json& standard, const json& sub_standard, const json& test_data,
                               const json* editions) {
    // Without test data the result is empty rather than a standard label standing alone.
    if (!test_data.is_object() || test_data.empty()) return "";
    json loaded;
    if (!editions) {
        loaded = load_editions();
        editions = &loaded;
    }
    std::string std_text = standard.is_string() ? standard.get<std::string>() : "";
    std::vector<std::string> parts;
    const std::vector<Element>* rules;
    if (std_text == "ISO 14732") {
        parts.push_back(standard_label("ISO 14732", editions));
        rules = &kIso14732;
    } else if (std_text == "EN 287-1") {
        parts.push_back(standard_label("EN 287-1", editions));
        rules = &kGeneral;
    } else {
        // Any standard other than the two above is handled as ISO 9606, with the part taken from
        // sub_standard.
        long long part = part_number(sub_standard);
        if (part == 0 || part == 1) {
            parts.push_back(standard_label("ISO 9606-1", editions));
            rules = &kIso9606Part1;
        } else {
            parts.push_back("ISO 9606-" + std::to_string(part) + ":" + fixed_part_year(part));
            rules = &kGeneral;
        }
    }
    apply(*rules, test_data, parts);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
}

// Designation of the second test piece of a double test; nothing when is_double is not set or
// second_piece holds no fields. It reuses build_designation on a copy of the test data in which
// only the dimensions differ.
std::optional<std::string> second_designation(const json& standard, const json& sub_standard, const json& test_data,
                                               const json* editions) {
    if (!test_data.is_object() || !is_set(member(test_data, "is_double"))) return std::nullopt;
    const json& second = member(test_data, "second_piece");
    if (!second.is_object() || second.empty()) return std::nullopt;
    json copy = test_data;
    for (const char* key : {"thickness", "deposit_thickness", "diameter"}) {
        auto it = second.find(key);
        // A dimension the second piece lacks is removed, otherwise the first piece's value would
        // appear in the second designation. With thickness 10 on the first piece and only diameter
        // 60 on the second, the copy keeps diameter 60 and no thickness.
        if (it == second.end()) copy.erase(key);
        else copy[key] = *it;
    }
    return build_designation(standard, sub_standard, copy, editions);
}

}  // namespace tavrin::qualifications
