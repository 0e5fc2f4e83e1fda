/*
 * Works out what a welding test qualifies by looking its conditions up in fixed tables and limits.
 * range_of_qualification reads the loosely typed record through small normalising helpers, then
 * lets one function per part (processes, fillers, thickness, diameter, positions, details, layers)
 * compute its piece. These share no state except the notes list, which each may extend and which
 * reaches the answer last, so the order of the calls is the order of the notes. ISO 14732 records,
 * EN 287-1 and parts of ISO 9606 other than 1 leave early with a shorter answer. Input that cannot
 * be matched yields an empty or tested-only entry, usually with a note.
 */
#include "backend/qualifications/range_of_qualification.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/qualifications/designation.hpp"

namespace tavrin::qualifications {

namespace {

using json = nlohmann::ordered_json;
using List = std::vector<std::string>;

// ---- the tables -------------------------------------------------------------------------------

// Filler material groups: the group of the test qualifies these groups.
struct GroupRange {
    const char* tested;
    List qualified;
};
// Coverage is not symmetric: a test with FM6 also qualifies FM5, but FM5 qualifies itself alone.
// FM1 and FM2 cover each other. Groups are compared in upper case, so the names here must stay in
// upper case.
const std::vector<GroupRange> kFillerGroups = {
    {"FM1", {"FM1", "FM2"}},
    {"FM2", {"FM1", "FM2"}},
    {"FM3", {"FM1", "FM2", "FM3"}},
    {"FM4", {"FM1", "FM2", "FM3", "FM4"}},
    {"FM5", {"FM5"}},
    {"FM6", {"FM5", "FM6"}},
};

// Filler types by process group: a tested type qualifies the listed types.
struct FillerRange {
    // A row applies when the process is in `processes` and the filler type is in `tested`.
    List processes;
    List tested;
    List qualified;
};
// Serves as both the tested and the qualified list of the first row below. The row for B spells
// the same six types out and adds B, so a type added here belongs there too.
const List kRutileAcid = {"A", "RA", "RB", "RC", "RR", "R"};
// The first matching row wins. The three rows for 111 have no tested type in common, so their
// order does not matter. With B, a 111 test covers seven types; with RB it covers six, without B.
const std::vector<FillerRange> kFillerTypes = {
    {{"111"}, kRutileAcid, kRutileAcid},
    {{"111"}, {"B"}, {"A", "RA", "RB", "RC", "RR", "R", "B"}},
    {{"111"}, {"C"}, {"C"}},
    // Solid and metal-cored wires and rods qualify each other.
    {{"131", "135", "138", "141", "15"}, {"S", "M"}, {"S", "M"}},
};

// Processes that qualify each other: solid wire and metal-cored wire under active gas.
const std::vector<List> kProcessPairs = {{"135", "138"}};

// Welding positions, in the order the answer lists them.
const List kPositionOrder = {"PA", "PB", "PC", "PD", "PE", "PF", "PH", "PG", "PJ", "H-L045", "J-L045"};

// One row of a position table: a test welded in `tested` qualifies the `qualified` positions,
// itself included.
struct PositionRange {
    const char* tested;
    List qualified;
};
// Used for the butt weld positions of butt weld tests. PB and PD have no row, so a butt test
// recorded in one of them is listed alone with a note. Position names must match the spelling
// position_of produces.
const std::vector<PositionRange> kButtPositions = {
    {"PA", {"PA"}},
    {"PC", {"PA", "PC"}},
    {"PE", {"PA", "PC", "PE"}},
    {"PF", {"PA", "PF"}},
    {"PH", {"PA", "PE", "PF", "PH"}},
    {"PG", {"PG"}},
    {"PJ", {"PE", "PG", "PJ"}},
    {"H-L045", {"PA", "PC", "PE", "PF", "PH", "H-L045"}},
    {"J-L045", {"PC", "PE", "PG", "PJ", "J-L045"}},
};
// Used twice: for fillet weld tests, and for the fillet positions a butt weld test covers as well.
// A butt test in PF, for example, gives PA and PF from the table above and PA, PB and PF from this
// one.
const std::vector<PositionRange> kFilletPositions = {
    {"PA", {"PA"}},
    {"PB", {"PA", "PB"}},
    {"PC", {"PA", "PB", "PC"}},
    {"PD", {"PA", "PB", "PC", "PD", "PE"}},
    {"PE", {"PA", "PB", "PC", "PD", "PE"}},
    {"PF", {"PA", "PB", "PF"}},
    {"PH", {"PA", "PB", "PD", "PE", "PF", "PH"}},
    {"PG", {"PG"}},
    {"PJ", {"PD", "PE", "PG", "PJ"}},
    {"H-L045", {"PA", "PB", "PC", "PD", "PE", "PF", "PH", "H-L045"}},
    {"J-L045", {"PD", "PE", "PG", "PJ", "J-L045"}},
};

// Butt weld details: single side without backing is the hardest case and covers the others.
struct DetailRange {
    const char* tested;
    List qualified;
};
// Keyed by the exact texts butt_details builds. A weld from both sides covers single side with
// backing, but not single side without it.
const std::vector<DetailRange> kButtDetails = {
    {"ss nb", {"ss nb", "ss mb", "bs"}},
    {"ss mb", {"ss mb", "bs"}},
    {"bs", {"ss mb", "bs"}},
};

// Thickness and diameter limits (mm).
constexpr double kThinLimit = 3;        // below: t to 2t (butt), t to 3 (fillet)
constexpr double kThickLimit = 12;      // butt welds from here on: 5 and up
constexpr double kThickMin = 5;
constexpr double kSmallPipe = 25;       // up to here: D to 2D; above: 0.5D and up, at least 25
constexpr double kPlateQualifiesPipe = 500;
// Appears only in a note, because it depends on rotating welding in certain positions and cannot
// be expressed as a plain minimum.
constexpr double kPlateQualifiesRotatedPipe = 75;

// ---- reading the test data ----------------------------------------------------------------------

const json& member(const json& data, const char* key) {
    // Static, because the function returns a reference: a missing key needs a null that outlives
    // the call. Callers may therefore chain member() into text() or dimension() without checking
    // for presence.
    static const json null_value;
    if (!data.is_object()) return null_value;
    auto it = data.find(key);
    return it == data.end() ? null_value : *it;
}

// Values that count as unset, zero and false among them, become the empty text, so callers need a
// single test for missing data.
std::string text(const json& v) { return is_set(v) ? value_text(v) : ""; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A positive dimension in mm, from a number or a text such as "10", "2.5" or "2,5".
std::optional<double> dimension(const json& v) {
    // Stays zero until a number is read, and the final check rejects zero, negative and non-finite
    // values alike, so callers may divide the result into ranges without further tests.
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) {
        std::string s = trimmed(v.get<std::string>());
        std::replace(s.begin(), s.end(), ',', '.');
        if (s.empty()) return std::nullopt;
        try {
            size_t used = 0;
            // stod stops at the first character it cannot use. Comparing `used` with the length
            // rejects "10 mm" or "3-5" instead of quietly taking 10 or 3. Text with no number at
            // all throws and ends up as nothing, too.
            d = std::stod(s, &used);
            if (used != s.size()) return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    } else return std::nullopt;
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    return d;
}

std::string number_text(double d) {
    // Whole numbers go through an integer so that 75.0 prints as "75" and not "75.0". The size
    // limit keeps the cast within what a long long can hold.
    json j = d == std::floor(d) && std::abs(d) < 1e15 ? json(static_cast<long long>(d)) : json(d);
    return j.dump();
}

json mm(double d) {
    // Limits are stated to 0.01 mm; whole numbers stay integers in the answer.
    double r = std::round(d * 100) / 100;
    if (r == std::floor(r)) return static_cast<long long>(r);
    return r;
}

// An absent `max` becomes an explicit null, so both keys are present in each range and readers can
// tell "no upper limit" from a range that is missing altogether.
json limits(double min, std::optional<double> max) {
    return json{{"min", mm(min)}, {"max", max ? mm(*max) : json(nullptr)}};
}

// Tokens of a weld-detail text such as "ss nb ml" or "bs/gg".
std::set<std::string> tokens(const std::string& s) {
    std::set<std::string> out;
    std::string cur;
    // The added space ends the last token; without it "ss nb" would lose "nb". Any character that
    // is not a letter or digit separates, so "bs/gg" gives "bs" and "gg".
    for (char c : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!cur.empty()) {
            out.insert(cur);
            cur.clear();
        }
    }
    return out;
}

enum class Product { Plate, Pipe, Unknown };
enum class Joint { Butt, Fillet, Unknown };

// Accepts the short symbols as well as English and German words, in any case. Anything else, the
// empty text included, is Unknown, and the caller decides whether that deserves a note.
Product product_of(const std::string& raw) {
    std::string p = lower(trimmed(raw));
    if (p == "p" || p == "plate" || p == "blech") return Product::Plate;
    if (p == "t" || p == "pipe" || p == "tube" || p == "rohr") return Product::Pipe;
    return Product::Unknown;
}

Joint joint_of(const std::string& raw) {
    std::string j = lower(trimmed(raw));
    if (j == "bw" || j == "butt" || j == "butt weld") return Joint::Butt;
    if (j == "fw" || j == "fillet" || j == "fillet weld") return Joint::Fillet;
    return Joint::Unknown;
}

std::string position_of(const std::string& raw) {
    std::string p = upper(trimmed(raw));
    // Inner blanks go first, so "h-l 045" and "HL 045" both end up as "H-L045", the spelling of
    // the tables. Other texts pass through unchecked and are caught at the table lookup.
    p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
    if (p == "HL045") return "H-L045";
    if (p == "JL045") return "J-L045";
    return p;
}

void add_unique(List& list, const std::string& v) {
    // Keeps the order of first appearance and drops empty texts, so callers can pass an absent
    // second process without testing for it.
    if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

List in_position_order(const std::set<std::string>& positions) {
    // Two passes: first the known positions in table order, then the unknown ones, which follow
    // alphabetically because the set is sorted. Nothing in the input is dropped.
    List out;
    for (const auto& p : kPositionOrder)
        if (positions.count(p)) out.push_back(p);
    for (const auto& p : positions)
        if (std::find(kPositionOrder.begin(), kPositionOrder.end(), p) == kPositionOrder.end()) out.push_back(p);
    return out;
}

// The pointer leads into one of the constant tables, so it stays valid after the call. Null means
// that the position has no row.
const List* table_range(const std::vector<PositionRange>& table, const std::string& position) {
    for (const auto& r : table)
        if (position == r.tested) return &r.qualified;
    return nullptr;
}

json as_json(const List& l) {
    // Starting from an array makes an empty list come out as [] rather than null.
    json out = json::array();
    for (const auto& s : l) out.push_back(s);
    return out;
}

// ---- the parts of the range -------------------------------------------------------------------

List processes(const std::string& process, const std::string& second, List& notes) {
    // The tested process comes first, followed by its partner: "135" with second "111" gives 135,
    // 138, 111. An empty `second` adds nothing, as it is in no pair and add_unique skips it.
    List out;
    for (const auto& p : {process, second}) {
        add_unique(out, p);
        for (const auto& pair : kProcessPairs)
            if (std::find(pair.begin(), pair.end(), p) != pair.end())
                for (const auto& q : pair) add_unique(out, q);
    }
    if (!second.empty())
        notes.push_back("Combined test: each process is qualified only for the deposited thickness it welded in the "
                        "test piece.");
    if (out.empty()) notes.push_back("No welding process given.");
    return out;
}

// Finds the row for the process and the type; NM is answered before the lookup, whatever the
// process. A combination without a row is not an error: the tested type is returned alone and a
// note leaves the rest to the examiner.
List filler_types(const std::string& process, const std::string& filler, List& notes) {
    if (filler.empty()) return {};
    std::string tested = upper(trimmed(filler));
    if (tested == "NM") return {"nm"};
    for (const auto& r : kFillerTypes) {
        if (std::find(r.processes.begin(), r.processes.end(), process) == r.processes.end()) continue;
        if (std::find(r.tested.begin(), r.tested.end(), tested) == r.tested.end()) continue;
        // A copy, because the next line may extend it while the table has to stay as it is. A 141
        // test with S thus gives S, M and nm, and a 135 test with S gives S and M.
        List out = r.qualified;
        if (process == "141" || process == "15") out.push_back("nm");  // with filler covers without
        return out;
    }
    notes.push_back("Filler type " + tested + " with process " + (process.empty() ? "?" : process) +
                    ": only the tested type is listed; further types are for the examiner to decide.");
    return {tested};
}

// Two sources of the group: for processes 142 and 311 the parent material counts, otherwise the
// filler group, which is looked up in upper case. An FM3 test gives FM1, FM2 and FM3. A missing
// group yields an empty list without a note.
List material_groups(const std::string& process, const json& data, List& notes) {
    if (process == "142" || process == "311") {
        std::string group = trimmed(text(member(data, "material_group")));
        if (group.empty()) return {};
        notes.push_back("Welding without filler material group: only the tested parent material group " + group +
                        " is listed; other groups are for the examiner to decide.");
        return {group};
    }
    std::string group = upper(trimmed(text(member(data, "filler_group"))));
    if (group.empty()) return {};
    for (const auto& r : kFillerGroups)
        if (group == r.tested) return r.qualified;
    notes.push_back("Filler material group " + group + " is not one of FM1 to FM6; only it is listed.");
    return {group};
}

json thickness_range(Joint joint, const std::string& process, const json& data, List& notes) {
    if (joint == Joint::Unknown) return nullptr;
    // Butt welds are ranged by the deposited thickness, which equals the material thickness for
    // a single process; fillet welds by the material thickness.
    std::optional<double> t;
    // The deposited thickness is preferred for butt welds; when it is absent or unreadable, the
    // material thickness takes its place.
    if (joint == Joint::Butt) t = dimension(member(data, "deposit_thickness"));
    if (!t) t = dimension(member(data, "thickness"));
    if (!t) {
        notes.push_back("No test piece thickness given: the thickness range cannot be worked out.");
        return nullptr;
    }
    // A 2 mm fillet test gives 2 to 3 mm; one of 8 mm gives 3 mm and up.
    if (joint == Joint::Fillet) return *t < kThinLimit ? limits(*t, kThinLimit) : limits(kThinLimit, std::nullopt);
    // The factor scales the upper limit of butt welds below 12 mm. A 10 mm test gives 3 to 20 mm,
    // or 3 to 15 mm with process 311; a 2 mm test gives 2 to 4 mm. From exactly 12 mm on the
    // factor has no effect: 5 mm and up.
    double factor = process == "311" ? 1.5 : 2.0;
    if (*t < kThinLimit) return limits(*t, factor * *t);
    if (*t < kThickLimit) return limits(kThinLimit, factor * *t);
    return limits(kThickMin, std::nullopt);
}

json diameter_range(Product product, const json& data, List& notes) {
    if (product == Product::Plate) {
        notes.push_back("Pipes of outside diameter " + number_text(kPlateQualifiesRotatedPipe) +
                        " mm and more are also qualified when welded rotating in positions PA, PB or PC.");
        return limits(kPlateQualifiesPipe, std::nullopt);
    }
    // An unknown product has no diameter range, and the caller has already noted the product type.
    if (product != Product::Pipe) return nullptr;
    auto d = dimension(member(data, "diameter"));
    if (!d) {
        notes.push_back("No pipe outside diameter given: the diameter range cannot be worked out.");
        return nullptr;
    }
    // A 20 mm pipe gives 20 to 40 mm and one of exactly 25 mm gives 25 to 50 mm. Above that there
    // is no upper limit: 40 mm gives 25 and up, since half of it falls below the floor, and 100 mm
    // gives 50 and up.
    if (*d <= kSmallPipe) return limits(*d, 2 * *d);
    return limits(std::max(0.5 * *d, kSmallPipe), std::nullopt);
}

struct Positions {
    List joint_positions;
    List fillet_positions;  // butt weld tests only
};

// Normalises one or two tested positions, adds the inclined pipe where the pair earns it, and
// unites the table rows of what results. For butt welds the same tested positions are also looked
// up in the fillet table.
Positions positions(Joint joint, Product product, const json& data, List& notes) {
    List tested;
    for (const char* key : {"welding_position", "second_welding_position"}) {
        std::string p = position_of(text(member(data, key)));
        if (p.empty()) continue;
        // Fixed pipes are welded upward in PH and downward in PJ; the plate letters on a pipe
        // mean the same test.
        if (product == Product::Pipe && (p == "PF" || p == "PG")) {
            std::string pipe = p == "PF" ? "PH" : "PJ";
            notes.push_back("Position " + p + " on a pipe read as " + pipe + ".");
            p = pipe;
        }
        // Duplicates are dropped after the renaming, so PF and PH on a pipe count as one position
        // in the size test below.
        add_unique(tested, p);
    }
    Positions out;
    if (tested.empty() || joint == Joint::Unknown) {
        if (tested.empty()) notes.push_back("No welding position given.");
        return out;
    }
    // A fixed pipe welded upward (or downward) together with one in PC covers the inclined pipe.
    if (product == Product::Pipe && tested.size() == 2) {
        // Adding the inclined position to `tested` lets the normal lookup do the rest: a butt test
        // in PH and PC gives PA, PC, PE, PF, PH and H-L045. Fewer than two distinct positions
        // cannot earn it.
        auto has = [&](const char* p) { return std::find(tested.begin(), tested.end(), p) != tested.end(); };
        if (has("PH") && has("PC")) tested.push_back("H-L045");
        if (has("PJ") && has("PC")) tested.push_back("J-L045");
    }
    const auto& table = joint == Joint::Butt ? kButtPositions : kFilletPositions;
    std::set<std::string> range, fillet;
    for (const auto& p : tested) {
        if (const List* r = table_range(table, p)) range.insert(r->begin(), r->end());
        else {
            notes.push_back("Position " + p + " is not in the position table for " +
                            (joint == Joint::Butt ? "butt" : "fillet") + " welds; only it is listed.");
            // Kept so that the answer still shows what was tested, though nothing further is
            // derived from it.
            range.insert(p);
        }
        // Looked up independently of the butt table, so a position without a row there can still
        // contribute: a butt test in PB covers PA and PB as fillet positions. A position missing
        // here too is passed over, having been noted above.
        if (joint == Joint::Butt)
            if (const List* f = table_range(kFilletPositions, p)) fillet.insert(f->begin(), f->end());
    }
    out.joint_positions = in_position_order(range);
    out.fillet_positions = in_position_order(fillet);
    return out;
}

// Reduces the tokens to one of the three table keys. The order decides when tokens conflict: "bs"
// wins over "ss", and "nb" over "mb". "ss" alone is taken as "ss mb", the narrower of the two
// single-side ranges.
List butt_details(const std::set<std::string>& t, List& notes) {
    std::string tested;
    if (t.count("bs")) tested = "bs";
    else if (t.count("ss") && t.count("nb")) tested = "ss nb";
    else if (t.count("ss") && t.count("mb")) tested = "ss mb";
    else if (t.count("ss")) {
        notes.push_back("Single-side weld without a stated backing: qualified as welded with backing (ss mb).");
        tested = "ss mb";
    } else {
        notes.push_back("No weld details (ss/bs, mb/nb) given.");
        return {};
    }
    if (tested == "bs" && (t.count("gg") || t.count("ng")))
        notes.push_back("Whether back gouging (gg/ng) carries over to production is for the examiner to decide.");
    // Each text assigned to `tested` above needs a row in the table, otherwise the details come
    // out empty without a note.
    for (const auto& r : kButtDetails)
        if (tested == r.tested) return r.qualified;
    return {};
}

// Multi-layer (or multi-run) qualifies single and multi; single qualifies single only.
List layers(const json& data, const std::set<std::string>& detail_tokens) {
    // All sources are pooled, since the run type may stand in the weld details ("ss nb ml") or in
    // a field of its own. One mention of multi in any of them outweighs a single elsewhere.
    std::set<std::string> t = detail_tokens;
    for (const char* key : {"single_or_multi_layer", "mech_single_or_multi_run", "auto_single_or_multi_run"}) {
        auto more = tokens(text(member(data, key)));
        t.insert(more.begin(), more.end());
    }
    if (t.count("ml") || t.count("multi")) return {"sl", "ml"};
    if (t.count("sl") || t.count("single")) return {"sl"};
    return {};
}

// Sets the key order of the answer, as ordered_json keeps insertion order, and gives the parts
// that are not worked out their empty form: [] for lists, null for the two dimensions.
json empty_range() {
    return json{{"process", json::array()},      {"product_type", json::array()},
                {"joint_type", json::array()},   {"material_group", json::array()},
                {"filler_type", json::array()},  {"thickness", nullptr},
                {"diameter", nullptr},           {"welding_positions", json::array()},
                {"weld_details", json::array()}, {"single_or_multi_layer", json::array()},
                {"notes", json::array()}};
}

}  // namespace

json range_of_qualification(const json& standard, const json& sub_standard, const json& test_data) {
    json out = empty_range();
    List notes;
    // Anything but an object counts as an empty record. The conditional yields a temporary, whose
    // life the const reference extends to the end of the function.
    const json& data = test_data.is_object() ? test_data : json::object();
    std::string std_text = standard.is_string() ? trimmed(standard.get<std::string>()) : "";
    std::string process = trimmed(text(member(data, "process")));
    std::string second = trimmed(text(member(data, "second_process")));

    // Operators get only processes and run type; the other keys keep their empty values. The weld
    // details are not consulted, hence the empty token set.
    if (std_text == "ISO 14732") {
        out["process"] = as_json(processes(process, second, notes));
        out["single_or_multi_layer"] = as_json(layers(data, {}));
        notes.push_back("An operator is qualified for the process, the kind of mechanisation and the run type; "
                        "materials, dimensions and positions follow the welding procedure specification.");
        out["notes"] = as_json(notes);
        return out;
    }
    // A part that is absent or not a number becomes 0 and is handled like part 1. Part 2, for
    // example, returns with nothing but a note naming ISO 9606-2.
    long long part = sub_standard.is_number() ? static_cast<long long>(sub_standard.get<double>()) : 0;
    if (std_text == "EN 287-1" || (part != 0 && part != 1)) {
        std::string name = std_text == "EN 287-1" ? std_text : "ISO 9606-" + std::to_string(part);
        notes.push_back("The range of qualification for " + name + " is not worked out automatically; enter it by hand.");
        out["notes"] = as_json(notes);
        return out;
    }

    Product product = product_of(text(member(data, "product_type")));
    Joint joint = joint_of(text(member(data, "joint_type")));

    out["process"] = as_json(processes(process, second, notes));

    std::string product_raw = trimmed(text(member(data, "product_type")));
    if (product != Product::Unknown) out["product_type"] = json::array({"P", "T"});  // each qualifies the other
    else if (!product_raw.empty()) {
        out["product_type"] = json::array({product_raw});
        notes.push_back("Product type " + product_raw + " is neither plate (P) nor pipe (T); only it is listed.");
    } else notes.push_back("No product type given.");

    std::string joint_raw = trimmed(text(member(data, "joint_type")));
    if (joint == Joint::Butt) {
        // A butt weld test also qualifies fillet welds, while a fillet test below qualifies fillet
        // welds alone.
        out["joint_type"] = json::array({"BW", "FW"});
        notes.push_back("Where production is mainly fillet welding, a fillet weld test is needed as well.");
    } else if (joint == Joint::Fillet) out["joint_type"] = json::array({"FW"});
    else if (!joint_raw.empty()) {
        out["joint_type"] = json::array({joint_raw});
        notes.push_back("Joint type " + joint_raw + " is neither BW nor FW: thickness and positions are not worked out.");
    } else notes.push_back("No joint type given: thickness and positions are not worked out.");

    out["material_group"] = as_json(material_groups(process, data, notes));
    out["filler_type"] = as_json(filler_types(process, text(member(data, "filler_type")), notes));
    out["thickness"] = thickness_range(joint, process, data, notes);
    out["diameter"] = diameter_range(product, data, notes);

    Positions pos = positions(joint, product, data, notes);
    out["welding_positions"] = as_json(pos.joint_positions);
    if (joint == Joint::Butt) out["fillet_welding_positions"] = as_json(pos.fillet_positions);

    // Split once for two readers: the backing and side tokens go to butt_details, the run type to
    // layers.
    auto detail_tokens = tokens(text(member(data, "weld_details")));
    if (joint == Joint::Butt) out["weld_details"] = as_json(butt_details(detail_tokens, notes));
    out["single_or_multi_layer"] = as_json(layers(data, detail_tokens));

    // Keep the keys in a stable order with notes last.
    json n = as_json(notes);
    // Assigning to an existing key would leave it in its old place, ahead of
    // fillet_welding_positions, which butt welds append. Erasing first makes the new entry go to
    // the end.
    out.erase("notes");
    out["notes"] = n;
    return out;
}

}  // namespace tavrin::qualifications
