/*
 * Turns a WPS or WPQR record, given as JSON, into a PDF with file name, author and subject. The
 * print functions normalise the bead ranges, have a context object built for an HTML template,
 * render it and then set the document information. The WPS context takes the most work: process
 * sets and the hide-empty switch decide which columns show, and the filler, gas and
 * further-information tables join neighbouring runs that agree. A failure during these steps is
 * logged with the record's id and leaves as PdfGenerationError.
 */
#include "backend/pdf_export/wps_pdf.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "backend/pdf_export/pdf_merge.hpp"
#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/sketch_embedding.hpp"
#include "backend/pdf_export/status.hpp"
#include "backend/pdf_export/templating/template.hpp"
#include "backend/pdf_export/wps_helpers.hpp"

namespace tavrin::pdf {

namespace {

const Json kNull;

const Json& member(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// Both helpers return copies, so the results stay valid and can be changed without touching the
// record they came from.
Json array_or_empty(const Json& v) { return v.is_array() ? v : Json::array(); }
Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

Json filter_layers(const Json& layers, const std::vector<std::string>& fields) {
    Json out = Json::array();
    for (const auto& layer : layers) {
        // any_value works on a list of layers, so each layer is wrapped in a list of one to ask
        // the question for that layer alone.
        if (any_value(Json::array({layer}), fields)) out.push_back(layer);
    }
    return out;
}

// These lists name a field in both its camel-case and its underscore spelling, so a record written
// in either form counts as filled.
const std::vector<std::string> kFillerDiameter = {"zusatzDurchmesser", "zusatz_durchmesser"};
const std::vector<std::string> kElectrodeCount = {"elektrodenAnzahl", "elektroden_anzahl"};
const std::vector<std::string> kShieldingGas = {"schutzgasBezeichnung", "schutzgas_bezeichnung",
                                                "schutzgasDurchfluss", "schutzgas_durchfluss",
                                                "stroemzeit"};
const std::vector<std::string> kPurgingGas = {"formierBezeichnung", "formier_bezeichnung",
                                              "formierDurchfluss", "formier_durchfluss",
                                              "formierStroemzeit", "formier_stroemzeit"};
const std::vector<std::string> kFillerMetal = {"zusatzBezeichnung", "zusatz_bezeichnung",
                                               "zusatzMarkenname", "zusatz_markenname",
                                               "zusatzHersteller", "zusatz_hersteller"};

// Counts characters and not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
// skipped, so "ü" with its two bytes counts as one. The text itself comes back unchanged.
std::string utf8_length_text(const std::string& s, std::size_t& count) {
    count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return s;
}

templating::Value markup_or_empty(const std::optional<std::string>& s) {
    // An absent and an empty sketch both become an empty text, so the template has one case to
    // test.
    if (!s || s->empty()) return "";
    return templating::markup(*s);
}

Json logo_value(const std::optional<std::string>& logo) {
    // Absent and empty logos both become null.
    if (!logo || logo->empty()) return nullptr;
    return *logo;
}


// The order of the keys is their priority. Values are trimmed before the test, so a first spelling
// that holds only spaces gives way to the next one.
std::string first_text(const Json& obj, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        std::string v = core::trim(text_form(member(obj, k)));
        if (!v.empty()) return v;
    }
    return "";
}

// Runs a bead text names, as closed number spans: "3", "1-4", "5 - 8", "1, 3-4". Empty when
// the text is blank or not made of numbers and ranges (such texts match by equal text only).
std::vector<std::pair<double, double>> bead_spans(const std::string& text) {
    std::vector<std::pair<double, double>> spans;
    std::size_t start = 0;
    // The condition includes start == size on purpose: after the comma in "1," one more, empty
    // part is read, and an empty part makes the whole text non-numeric. A blank text ends the same
    // way in its first round.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        std::string part = core::trim(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (part.empty()) return {};
        if (auto r = core::parse_range(part)) {
            // min and max put the bounds in order, since the comparisons in covers and merge_runs
            // rely on first <= second.
            spans.emplace_back(std::min(r->low, r->high), std::max(r->low, r->high));
        } else {
            char* stop = nullptr;
            double v = std::strtod(part.c_str(), &stop);
            // The number must use up the whole part. In "3a" strtod stops at the "a", so the text
            // yields no spans at all, not even for its valid parts.
            if (stop == part.c_str() || *stop != '\0') return {};
            spans.emplace_back(v, v);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return spans;
}

// Whether a record-level entry's bead text covers a run's bead text. An entry without bead text
// serves every run.
bool covers(const std::string& entry_raupe, const std::string& run_raupe) {
    const std::string entry = core::trim(entry_raupe), run = core::trim(run_raupe);
    if (entry.empty()) return true;
    auto e = bead_spans(entry), r = bead_spans(run);
    // If either side is not numeric, only equal texts match: an entry "root" serves a run "root"
    // and no other.
    if (e.empty() || r.empty()) return entry == run;
    // Every span of the run must lie within a single span of the entry. An entry "1-4" covers the
    // run "2, 4", because both numbers fall between 1 and 4, but not "3-5", because 5 is above 4.
    for (const auto& [lo, hi] : r) {
        bool inside = false;
        for (const auto& [elo, ehi] : e) inside |= (lo >= elo && hi <= ehi);
        if (!inside) return false;
    }
    return true;
}

// The first entry of a record-level list that covers the run, with its index (or -1).
std::pair<const Json*, int> entry_for_run(const Json& list, const std::string& run_raupe) {
    int i = 0;
    for (const auto& e : list) {
        // The first match wins, so the order of the list decides between overlapping entries. The
        // returned pointer points into the list, which must outlive it.
        if (e.is_object() && covers(text_form(member(e, "raupe")), run_raupe)) return {&e, i};
        ++i;
    }
    return {nullptr, -1};
}

// Consecutive rows of runs that follow each other (by their bead numbers) with the same process
// and the same values merge into one row "a-b".
Json merge_runs(const Json& rows, const std::vector<std::string>& value_keys) {
    Json out = Json::array();
    std::vector<std::pair<double, double>> bounds;  // per output row; NaN-free only when numeric
    std::vector<bool> numeric;
    for (const auto& row : rows) {
        auto spans = bead_spans(text_form(member(row, "raupe")));
        const bool single = spans.size() == 1;
        // Only a row with one single span can join, and it must start exactly one above the end of
        // the last block: after "1-2" a row "3" may join, while "4" starts a new row. The test for
        // an empty output has to come before the calls to back().
        if (single && !out.empty() && numeric.back() && spans[0].first == bounds.back().second + 1) {
            const Json& prev = out.back();
            bool same = member(prev, "prozess") == member(row, "prozess");
            // The comparison runs against the output row, which holds the values of the first run
            // in the block. Keys outside value_keys, other than the process, are not compared, and
            // the first run's content stands for the block.
            for (const auto& k : value_keys) same = same && member(prev, k) == member(row, k);
            if (same) {
                // The block grows at its upper end: equal rows 1, 2 and 3 move the bounds from 1-1
                // to 1-2 and then to 1-3, and the text is rewritten each time.
                bounds.back().second = spans[0].second;
                out.back()["raupe"] = fmt::format("{}-{}", bounds.back().first, bounds.back().second);
                continue;
            }
        }
        out.push_back(row);
        numeric.push_back(single);
        // out, numeric and bounds grow together, so their last items always belong to the same
        // row. The pair of zeros only fills the place, because numeric is false there and keeps it
        // from being read.
        bounds.push_back(single ? spans[0] : std::pair<double, double>{0, 0});
    }
    return out;
}

}  // namespace

// ---- small rules ----------------------------------------------------------------------------

std::string titel_font_size(const Json& titel) {
    // A title that is neither text nor null is measured by its JSON form.
    std::string text = titel.is_string() ? titel.get<std::string>() : (titel.is_null() ? "" : titel.dump());
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            ++breaks;
            // The line feed of a "\r\n" pair is skipped, so the pair counts as one line break and
            // not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            ++breaks;
        }
    }
    // Line breaks decide first, and the length matters only for a title on one line. A title of 30
    // characters is above 24 but not above 32 and gets 9pt, while the same title with one break
    // gets 9pt whatever its length.
    if (breaks >= 2) return "7.5pt";
    if (breaks == 1) return "9pt";
    std::size_t length = 0;
    utf8_length_text(text, length);
    if (length <= 24) return "10pt";
    if (length <= 32) return "9pt";
    if (length <= 42) return "8pt";
    return "7pt";
}

// Replaces the pair raupe_von and raupe_bis by the single text raupe, which the tables and the
// matching of entries read. The record is taken by value, so the caller's copy keeps its fields.
Json normalize_bead_ranges(Json record) {
    if (!record.is_object()) return record;
    auto trimmed = [](const Json& v) { return core::trim(text_form(v)); };
    for (const char* key : {"lagen", "schweisszusaetze", "schutzgase", "weitere_infos"}) {
        auto it = record.find(key);
        if (it == record.end() || !it->is_array()) continue;
        for (auto& item : *it) {
            if (!item.is_object()) continue;
            // Items without either field are left exactly as they are, even when they have no
            // raupe.
            if (!item.contains("raupe_von") && !item.contains("raupe_bis")) continue;
            // Both values must be read before the fields are erased below.
            std::string von = item.contains("raupe_von") ? trimmed(item["raupe_von"]) : "";
            std::string bis = item.contains("raupe_bis") ? trimmed(item["raupe_bis"]) : "";
            item.erase("raupe_von");
            item.erase("raupe_bis");
            // This reference is taken after the erasing, because an ordered JSON object keeps its
            // members in a vector and erasing one moves those behind it. A raupe that is already
            // filled wins, and the pair is then simply dropped.
            const Json& raupe = member(item, "raupe");
            if (raupe.is_null() || (raupe.is_string() && raupe.get_ref<const std::string&>().empty())) {
                std::string joined;
                // "1" and "4" give "1 - 4", "3" and "3" give "3", and a single filled end stands
                // alone. With both ends blank, the last branch writes an empty text.
                if (!von.empty() && !bis.empty() && von != bis) {
                    joined = von + " - " + bis;
                } else if (!von.empty()) {
                    joined = von;
                } else {
                    joined = bis;
                }
                item["raupe"] = joined;
            }
        }
    }
    return record;
}

std::pair<std::string, std::string> pdf_units(const Json& record,
                                               const std::string& company_unit_system) {
    std::string system = text_form(member(record, "unit_system"));
    // The record's own system goes first, then the company's, then metric. Any value other than
    // "imperial" prints metric units.
    if (system.empty()) system = company_unit_system.empty() ? "metric" : company_unit_system;
    if (system == "imperial") return {"inch", "\u00b0F"};
    return {"mm", "\u00b0C"};
}

std::string pdf_file_name(const std::string& prefix, const Json& record,
                           const std::string& number_key) {
    std::string nr = text_form(member(record, number_key));
    // A record without a number is named by its id. With neither, the name is just the prefix and
    // ".pdf".
    if (nr.empty()) nr = text_form(member(record, "id"));
    for (char& c : nr) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative, fall
        // under the limit of 0x20 and be replaced. With it they pass unchanged.
        unsigned char u = static_cast<unsigned char>(c);
        // Control characters cannot travel in a header line.
        if (u < 0x20 || u == 0x7f) {
            c = '_';
            continue;
        }
        // Characters that file systems or the quoted header value treat specially become "_", so
        // the number "12/3" with the prefix "WPS_" gives "WPS_12_3.pdf". The prefix itself is not
        // changed.
        switch (c) {
            case '/': case '\\': case '?': case '%': case '*':
            case ':': case '|': case '"': case '<': case '>':
                c = '_';
                break;
            default: break;
        }
    }
    return prefix + nr + ".pdf";
}

std::string pdf_content_disposition(const std::string& file_name) {
    bool ascii = true;
    for (unsigned char c : file_name)
        if (c >= 0x80) ascii = false;
    // The name goes between the quotes without escaping, so it must not hold a quote or backslash.
    // pdf_file_name has replaced both in the number part.
    if (ascii) return "inline; filename=\"" + file_name + "\"";
    std::string fallback, encoded;
    for (std::size_t i = 0; i < file_name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(file_name[i]);
        if (c < 0x80) {
            fallback += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            fallback += '_';
        }
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += fmt::format("%{:02X}", c);
        }
    }
    // Clients that know filename* take the encoded name, and the others use the plain ASCII
    // fallback.
    return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// ---- filler and gas tables ------------------------------------------------------------------

namespace {

// The dash is also a marker: row_has_value counts a cell that holds it as empty, so a row made
// only of dashes has no value.
const char* const kDash = "\u2014";

// A cell that applies to the run: its value, or the dash when it is empty.
std::string applies(std::string v) { return v.empty() ? kDash : v; }

bool row_has_value(const Json& row, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
        const std::string v = text_form(member(row, k));
        if (!v.empty() && v != kDash) return true;
    }
    return false;
}

// The filler-metal and gas tables of the WPS: one row per run of a process that uses them (runs
// that follow each other with equal values merged into "a-b"), the run's own values first, else
// those of the record-level entry (schweisszusaetze, schutzgase) whose `raupe` covers the run
// ("1-4", "5 - 8", "2, 4"), "—" where a value applies but is missing; entries that no run names
// follow as rows of their own. {rows, columns{markenname, hersteller, durchmesser}} and
// {rows, shielding, purging}.
Json build_filler_table(const Json& wps, const Json& lagen, bool hide_empty, const ProcessMetadata& meta) {
    // entry_for_run returns pointers into this list, so it is held in a local for the whole
    // function. The used flags below follow the same index.
    const Json list = array_or_empty(member(wps, "schweisszusaetze"));
    const std::vector<std::string> keys = {"bezeichnung", "markenname", "hersteller", "durchmesser"};
    std::vector<bool> used(list.size(), false);
    Json rows = Json::array();
    for (const auto& layer : lagen) {
        const std::string code = process_code(layer);
        // Runs of other processes are skipped before any entry is matched. An entry that covers
        // only such runs therefore stays unused and prints in the second loop.
        if (!meta.FILLER_METAL_PROCESSES.count(code)) continue;
        const std::string raupe = text_form(member(layer, "raupe"));
        auto [entry, index] = entry_for_run(list, raupe);
        if (index >= 0) used[static_cast<std::size_t>(index)] = true;
        // Without a matching entry the null value takes its place, and first_text then finds
        // nothing for any key.
        const Json& e = entry ? *entry : kNull;
        auto pick = [&](std::initializer_list<const char*> run_keys, std::initializer_list<const char*> entry_keys) {
            // The choice is made cell by cell: a run with its own designation but no diameter
            // takes the diameter from the entry, and a cell that neither side fills gets the dash.
            std::string v = first_text(layer, run_keys);
            return applies(v.empty() ? first_text(e, entry_keys) : v);
        };
        Json row = {{"raupe", raupe}, {"prozess", code},
                    {"bezeichnung", pick({"zusatzBezeichnung", "zusatz_bezeichnung"}, {"bezeichnung"})},
                    {"markenname", pick({"zusatzMarkenname", "zusatz_markenname"}, {"markenname"})},
                    {"hersteller", pick({"zusatzHersteller", "zusatz_hersteller"}, {"hersteller"})},
                    {"durchmesser", pick({"zusatzDurchmesser", "zusatz_durchmesser"}, {"durchmesser"})}};
        if (hide_empty && !row_has_value(row, keys)) continue;
        rows.push_back(std::move(row));
    }
    // Entries that no run of the record names still print: every designation must appear.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Leftover entries have no process, so that cell stays empty. Unlike the run rows, they
        // are dropped without any value even when empty fields are shown.
        if (used[i] || !list[i].is_object()) continue;
        Json row = {{"raupe", text_form(member(list[i], "raupe"))}, {"prozess", ""},
                    {"bezeichnung", applies(first_text(list[i], {"bezeichnung"}))},
                    {"markenname", applies(first_text(list[i], {"markenname"}))},
                    {"hersteller", applies(first_text(list[i], {"hersteller"}))},
                    {"durchmesser", applies(first_text(list[i], {"durchmesser"}))}};
        if (row_has_value(row, keys)) rows.push_back(std::move(row));
    }
    // Merging comes after both loops, so leftover entries with adjoining bead numbers and equal
    // values join as well.
    rows = merge_runs(rows, keys);
    Json columns = Json::object();
    for (const char* k : {"markenname", "hersteller", "durchmesser"}) {
        bool any = false;
        for (const auto& r : rows) any |= row_has_value(r, {k});
        // A column shows when some row has a real value in it. With empty fields shown, one row of
        // any kind is enough, and a table without rows shows no such column.
        columns[k] = any || (!hide_empty && !rows.empty());
    }
    return {{"rows", rows}, {"columns", columns}};
}

Json build_gas_table(const Json& wps, const Json& lagen, bool hide_empty, const ProcessMetadata& meta) {
    const Json list = array_or_empty(member(wps, "schutzgase"));
    const std::vector<std::string> keys = {"schutzgas", "durchfluss", "stroemzeit",
                                           "formiergas", "formier_durchfluss", "formier_stroemzeit"};
    std::vector<bool> used(list.size(), false);
    bool shielding = false, purging = false;
    Json rows = Json::array();
    // Joins the two flow times as "before / after": 2 and nothing give "2 / —". With both missing
    // the result is empty, so that applies later prints one dash and not "— / —".
    auto entry_stroemzeit = [](const Json& e) {
        std::string vor = first_text(e, {"vorstroem"}), nach = first_text(e, {"nachstroem"});
        if (vor.empty() && nach.empty()) return std::string();
        return (vor.empty() ? std::string(kDash) : vor) + " / " + (nach.empty() ? std::string(kDash) : nach);
    };
    for (const auto& layer : lagen) {
        const std::string code = process_code(layer);
        const bool s_applies = meta.SHIELDING_GAS_PROCESSES.count(code) > 0;
        const bool p_applies = meta.PURGING_GAS_PROCESSES.count(code) > 0;
        // A run whose process uses no gas (manual metal arc, for one) has no gas row.
        if (!s_applies && !p_applies) continue;
        const std::string raupe = text_form(member(layer, "raupe"));
        auto [entry, index] = entry_for_run(list, raupe);
        if (index >= 0) used[static_cast<std::size_t>(index)] = true;
        const Json& e = entry ? *entry : kNull;
        auto value = [&](bool on, std::initializer_list<const char*> run_keys, std::string from_entry) {
            // A gas that the process does not use leaves its cell empty, while the dash marks a
            // value that applies but is missing.
            if (!on) return std::string();
            std::string v = first_text(layer, run_keys);
            return applies(v.empty() ? from_entry : v);
        };
        // The flow time of an entry goes to the shielding gas only. The purging time has no source
        // in the entry, so it is the run's own value or the dash.
        Json row = {{"raupe", raupe}, {"prozess", code},
                    {"schutzgas", value(s_applies, {"schutzgasBezeichnung", "schutzgas_bezeichnung"}, first_text(e, {"bezeichnung"}))},
                    {"durchfluss", value(s_applies, {"schutzgasDurchfluss", "schutzgas_durchfluss"}, first_text(e, {"durchfluss"}))},
                    {"stroemzeit", value(s_applies, {"stroemzeit"}, entry_stroemzeit(e))},
                    {"formiergas", value(p_applies, {"formierBezeichnung", "formier_bezeichnung"}, first_text(e, {"wurzelschutzBezeichnung"}))},
                    {"formier_durchfluss", value(p_applies, {"formierDurchfluss", "formier_durchfluss"}, first_text(e, {"wurzelschutz_durchfluss"}))},
                    {"formier_stroemzeit", value(p_applies, {"formierStroemzeit", "formier_stroemzeit"}, "")}};
        if (hide_empty && !row_has_value(row, keys)) continue;
        // The flags are set only after the test for hidden rows, so a dropped row cannot make its
        // group of columns appear.
        shielding |= s_applies;
        purging |= p_applies;
        rows.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (used[i] || !list[i].is_object()) continue;
        const Json& e = list[i];
        // No process says which gases a leftover entry uses, so its purging cells depend on
        // whether it names a purging gas. Without that name they stay empty, and a flow rate given
        // alone does not print.
        const bool has_purge = !first_text(e, {"wurzelschutzBezeichnung"}).empty();
        Json row = {{"raupe", text_form(member(e, "raupe"))}, {"prozess", ""},
                    {"schutzgas", applies(first_text(e, {"bezeichnung"}))},
                    {"durchfluss", applies(first_text(e, {"durchfluss"}))},
                    {"stroemzeit", applies(entry_stroemzeit(e))},
                    {"formiergas", has_purge ? first_text(e, {"wurzelschutzBezeichnung"}) : ""},
                    {"formier_durchfluss", has_purge ? applies(first_text(e, {"wurzelschutz_durchfluss"})) : ""},
                    {"formier_stroemzeit", ""}};
        if (!row_has_value(row, keys)) continue;
        // Any leftover entry that prints turns the shielding columns on, because its shielding
        // cells hold at least dashes.
        shielding = true;
        purging |= has_purge;
        rows.push_back(std::move(row));
    }
    return {{"rows", merge_runs(rows, keys)}, {"shielding", shielding}, {"purging", purging}};
}

// ---- further information ---------------------------------------------------------------------

// The further-information table as printed: per run, the parameters of its process that have a
// value, and, with empty fields shown, those that apply to the run (process metadata) as "—";
// consecutive runs with the same process, weaving and values merge into one block "a-b".
// {rows: [{raupe, prozess, pendelart, params: [{field, label, value}], values}], columns:
// [{field, label}] (union in order of first appearance, for the one-line form), show_pendel}.
Json build_further_info_table(const Json& lagen, const DotDict& t, bool hide_empty, const ProcessMetadata& meta) {
    // Read ahead of the loop, so a tree without this section throws even when there are no layers.
    DotDict labels = t.section("doc.weitereInfos.params");
    Json blocks = Json::array();
    bool any_weaving = false;
    for (const auto& layer : lagen) {
        const std::string code = process_code(layer);
        auto it = meta.PROCESS_PARAMS.find(code);
        // A process that is not in the parameter table gives no block, even if the layer has a
        // weaving value.
        if (it == meta.PROCESS_PARAMS.end()) continue;
        Json params = Json::array();
        for (const auto& p : it->second) {
            Json value = further_param_value(t, layer, p.field, p.type);
            const bool blank = is_blank(value);
            // A stated value always prints; an empty one only where the run has a use for it.
            if (blank && (hide_empty || !further_param_applies(p, layer))) continue;
            const Json* label = labels.child(p.field);
            params.push_back({{"field", p.field},
                              {"label", (label != nullptr && !label->is_null()) ? *label : Json(p.label)},
                              {"value", blank ? Json(kDash) : value}});
        }
        Json weaving = translate_weaving(t, member(layer, "pendelart"));
        const bool has_weaving = !is_blank(weaving);
        // A layer with neither parameters nor weaving gives no block. This can happen with empty
        // fields shown too, when none of the parameters applies to the run.
        if (params.empty() && !has_weaving) continue;
        any_weaving |= has_weaving;
        // The dash appears only when empty fields are shown and the process can weave; in the
        // other cases the cell stays empty.
        if (!has_weaving) weaving = (!hide_empty && meta.WEAVING_PROCESSES.count(code)) ? Json(kDash) : Json("");
        blocks.push_back({{"raupe", text_form(member(layer, "raupe"))}, {"prozess", code},
                          {"pendelart", weaving}, {"params", params}});
    }
    // Comparing params compares the whole list, so two blocks merge only if fields, labels and
    // values agree in the same order. The merged block can then keep the first run's list without
    // losing anything.
    blocks = merge_runs(blocks, {"pendelart", "params"});
    Json columns = Json::array();
    std::vector<std::string> fields;
    for (const auto& b : blocks) {
        for (const auto& p : b["params"]) {
            const std::string f = p["field"].get<std::string>();
            // The first block that has a field also sets the label of its column.
            if (std::find(fields.begin(), fields.end(), f) != fields.end()) continue;
            fields.push_back(f);
            columns.push_back({{"field", f}, {"label", p["label"]}});
        }
    }
    // Each block gets one value per column in the order of the columns, with "" where its process
    // lacks the field, so that the cells of the one-line form stay aligned.
    for (auto& b : blocks) {
        Json values = Json::array();
        for (const auto& f : fields) {
            Json v = "";
            for (const auto& p : b["params"])
                if (p["field"] == f) v = p["value"];
            values.push_back(std::move(v));
        }
        b["values"] = std::move(values);
    }
    return {{"rows", blocks}, {"columns", columns}, {"show_pendel", !hide_empty || any_weaving}};
}

}  // namespace

std::string with_document_info(const std::string& pdf, const CompanyPdfSettings& company,
                                const std::string& fallback_author, const std::string& kind,
                                const std::string& number) {
    std::string author = core::trim(company.company_name);
    // The company name is trimmed before the test, so a name of spaces falls back to the given
    // author.
    if (author.empty()) author = core::trim(fallback_author);
    // The kind "WPS" with the number "12" gives the subject "WPS 12"; with a blank number the kind
    // stands alone.
    std::string subject = core::trim(number).empty() ? kind : kind + " " + core::trim(number);
    return set_pdf_author_subject(pdf, author, subject);
}

// ---- WPS ------------------------------------------------------------------------------------

Json wps_pdf_context(const Json& wps_in, const std::string& locale,
                      const std::optional<std::string>& company_logo,
                      const std::optional<std::string>& joint_svg,
                      const std::optional<std::string>& sequence_svg,
                      const std::string& length_unit, const std::string& temp_unit) {
    const ProcessMetadata& meta = process_metadata();
    DotDict t = load_translations(locale);
    // The context works on its own copy, because the layers gain extra keys below. Input that is
    // not an object is treated as an empty record.
    Json wps = wps_in.is_object() ? wps_in : Json::object();
    const Json anzeige = object_or_empty(member(wps, "anzeige"));
    const bool hide_empty = truthy(member(anzeige, "leereFelderAusblenden"));
    const bool one_line = truthy(member(anzeige, "weitereInfosEinzeilig"));

    // Every layer carries its nested current rows and translated layer type into the template.
    Json lagen = array_or_empty(member(wps, "lagen"));
    for (auto& layer : lagen) {
        if (!layer.is_object()) continue;
        Json nested = compute_strom_nested_rows(layer, t, meta);
        Json lagenart = translate_option(t, "layerTypes", member(layer, "lagenart"));
        layer["_strom_nested"] = std::move(nested);
        layer["_lagenart"] = std::move(lagenart);
    }
    // This is a copy, and lagen stays in use below. The lists filtered from it carry the two added
    // keys just as the layers in the record do.
    wps["lagen"] = lagen;

    // These flags say whether some layer uses a process to which the column applies. With empty
    // fields hidden they are narrowed further below, where a value must be present as well.
    bool show_filler_diameter = any_lage_has_process(lagen, meta.FILLER_METAL_PROCESSES);
    const bool show_electrical = any_lage_has_process(lagen, meta.ELECTRICAL_PROCESSES);
    bool show_wire_feed = any_lage_has_process(lagen, meta.WIRE_FEED_PROCESSES);
    bool show_electrode_count = any_lage_has_process(lagen, meta.ELECTRODE_COUNT_PROCESSES);
    bool show_shielding_gas = any_lage_has_process(lagen, meta.SHIELDING_GAS_PROCESSES);
    bool show_purging_gas = any_lage_has_process(lagen, meta.PURGING_GAS_PROCESSES);

    bool any_electrical = false, all_manual = true;
    for (const auto& layer : lagen) {
        const std::string code = process_code(layer);
        if (!meta.ELECTRICAL_PROCESSES.count(code)) continue;
        any_electrical = true;
        if (!meta.MANUAL_ELECTRICAL_PROCESSES.count(code)) all_manual = false;
    }
    // all_manual starts as true and would stay so without any electrical layer, hence the second
    // flag. A manual electrical layer next to a non-electrical one gives true, and a single
    // electrical layer outside the manual set gives false.
    const bool speed_column_is_manual_only = any_electrical && all_manual;

    Json filler_rows = Json::array();
    Json pendel_rows = Json::array();
    for (const auto& layer : lagen) {
        if (meta.FILLER_METAL_PROCESSES.count(process_code(layer))) filler_rows.push_back(layer);
        const Json& p = member(layer, "pendelart");
        // The stored German word is compared and not the translated label, so the result does not
        // depend on the locale.
        if (p.is_string() && p.get_ref<const std::string&>() == "Pendelraupe") pendel_rows.push_back(layer);
    }
    Json further_info_rows = compute_further_info_rows(lagen, t, hide_empty, meta);
    Json further_info_compact =
        one_line ? compute_further_info_compact(lagen, t, hide_empty, meta) : Json(nullptr);

    Json col = Json::object();
    col["lagenart"] = true;
    col["position"] = true;
    col["spannung"] = show_electrical;
    col["polaritaet"] = show_electrical;
    col["speed"] = true;
    col["heat_input"] = true;
    col["markenname"] = true;
    col["hersteller"] = true;
    Json gas_rows = lagen;

    if (hide_empty) {
        // The process test stays in force here: a value entered for a process that does not use
        // the column cannot bring the column back.
        show_filler_diameter = show_filler_diameter && any_value(lagen, kFillerDiameter);
        show_electrode_count = show_electrode_count && any_value(lagen, kElectrodeCount);
        show_wire_feed = show_wire_feed && any_value(lagen, {"drahtvorschub"});
        show_shielding_gas = show_shielding_gas && any_value(lagen, kShieldingGas);
        show_purging_gas = show_purging_gas && any_value(lagen, kPurgingGas);

        // Positions are tested with truthy because is_blank never calls a list blank, so an empty
        // list would keep the column visible.
        bool any_position = false;
        for (const auto& layer : lagen)
            if (truthy(member(layer, "positionen"))) any_position = true;
        col["lagenart"] = any_value(lagen, {"lagenart"});
        col["position"] = any_position;
        col["spannung"] = show_electrical && any_value(lagen, {"spannung"});
        col["polaritaet"] = show_electrical && any_value(lagen, {"stromart"});
        col["speed"] = any_value(lagen, {"schweissgeschwindigkeit", "auslauflaenge", "abbrandzeit"});
        col["heat_input"] = any_value(lagen, {"streckenenergie"});

        // The rows are narrowed first, so the two column tests after it look only at layers whose
        // process uses filler metal.
        filler_rows = filter_layers(filler_rows, kFillerMetal);
        col["markenname"] = any_value(filler_rows, {"zusatzMarkenname", "zusatz_markenname"});
        col["hersteller"] = any_value(filler_rows, {"zusatzHersteller", "zusatz_hersteller"});

        // Only the fields of gas groups still shown count here. A layer stays if it has a value in
        // at least one of them, and with both groups hidden there are no rows.
        std::vector<std::string> gas_fields;
        if (show_shielding_gas) gas_fields.insert(gas_fields.end(), kShieldingGas.begin(), kShieldingGas.end());
        if (show_purging_gas) gas_fields.insert(gas_fields.end(), kPurgingGas.begin(), kPurgingGas.end());
        gas_rows = gas_fields.empty() ? Json::array() : filter_layers(lagen, gas_fields);
    }

    // The filler and gas tables and the status read wps, so they must be built before the record
    // is moved into the context.
    Json filler_table = build_filler_table(wps, lagen, hide_empty, meta);
    Json further_info_table = build_further_info_table(lagen, t, hide_empty, meta);
    Json gas_table = build_gas_table(wps, lagen, hide_empty, meta);

    const std::string status = status_text(wps);

    // Heat treatment: all fourteen labels are read at every print.
    const DotDict wb = t.section("doc.waermebehandlung");
    // The keys are the German values as records store them, so they must match exactly, umlauts
    // included. A value that is not listed prints as it stands, through get_wb_label.
    const std::map<std::string, std::string> prozessart_table = {
        {"", wb.text("keine")},
        {"Glühen", wb.text("gluehen")},
        {"Homogenisieren", wb.text("homogenisieren")},
        {"Grobkornglühen", wb.text("grobkornGluehen")},
        {"Normalisieren", wb.text("normalisieren")},
        {"Spannungsarmglühen", wb.text("spannungsarmGluehen")},
        {"Soaking", wb.text("soaking")},
    };
    const std::map<std::string, std::string> aufheizen_table = {
        {"", "\u2014"},
        {"Flamme", wb.text("flamme")},
        {"Widerstand", wb.text("widerstand")},
        {"Induktiv", wb.text("induktiv")},
        {"Ofen", wb.text("ofen")},
    };
    const std::map<std::string, std::string> abkuehlung_table = {
        {"", "\u2014"},
        {"Unter Sand", wb.text("unterSand")},
        {"Unter Glasfaser", wb.text("unterGlasfaser")},
        {"Ofen", wb.text("ofen")},
        {"An ruhender Luft", wb.text("ruhendeLuft")},
    };
    const Json waerme = object_or_empty(member(wps, "waermebehandlung"));
    auto wb_value = [&](const char* key) -> Json {
        auto it = waerme.find(key);
        // An absent key becomes "" and so finds the entry for the empty text in its table: the
        // label "keine" for the kind of process, the dash for the other two.
        return it == waerme.end() ? Json("") : *it;
    };

    Json ctx = Json::object();
    // wps has been moved from after this line, which is why the title further down is read from
    // the context.
    ctx["wps"] = std::move(wps);
    ctx["t"] = t.json();
    ctx["locale"] = locale;
    ctx["company_logo"] = logo_value(company_logo);
    ctx["joint_svg"] = markup_or_empty(joint_svg);
    ctx["sequence_svg"] = markup_or_empty(sequence_svg);
    ctx["titel_font_size"] = titel_font_size(member(ctx["wps"], "titel"));
    ctx["show_filler_diameter"] = show_filler_diameter;
    ctx["show_electrical"] = show_electrical;
    ctx["show_wire_feed"] = show_wire_feed;
    ctx["show_electrode_count"] = show_electrode_count;
    ctx["show_shielding_gas"] = show_shielding_gas;
    ctx["show_purging_gas"] = show_purging_gas;
    ctx["filler_rows"] = std::move(filler_rows);
    ctx["pendel_rows"] = std::move(pendel_rows);
    ctx["further_info_rows"] = std::move(further_info_rows);
    ctx["further_info_compact"] = std::move(further_info_compact);
    ctx["hide_empty"] = hide_empty;
    ctx["col"] = std::move(col);
    ctx["gas_rows"] = std::move(gas_rows);
    ctx["filler_table"] = std::move(filler_table);
    ctx["gas_table"] = std::move(gas_table);
    ctx["further_info_table"] = std::move(further_info_table);
    ctx["status_color"] = get_status_color(status);
    ctx["status_label"] = get_status_label(status, t);
    ctx["wb_prozessart_label"] = get_wb_label(wb_value("prozessart"), prozessart_table);
    ctx["wb_aufheizen_label"] = get_wb_label(wb_value("artDesAufheizens"), aufheizen_table);
    ctx["wb_abkuehlung_label"] = get_wb_label(wb_value("artDerAbkuehlung"), abkuehlung_table);
    ctx["speed_column_is_manual_only"] = speed_column_is_manual_only;
    ctx["length_unit"] = length_unit;
    ctx["temp_unit"] = temp_unit;
    return ctx;
}

std::string generate_wps_pdf(const Json& wps, const std::string& locale,
                             const std::optional<std::string>& company_logo,
                             const std::optional<std::string>& joint_svg,
                             const std::optional<std::string>& sequence_svg,
                             const std::string& length_unit, const std::string& temp_unit) {
    Json ctx = wps_pdf_context(wps, locale, company_logo, joint_svg, sequence_svg, length_unit,
                                temp_unit);
    return render_template_pdf("wps_pdf.html", ctx);
}

// ---- WPQR -----------------------------------------------------------------------------------

Json wpqr_pdf_context(const Json& wpqr_in, const std::string& locale,
                       const std::optional<std::string>& company_logo) {
    DotDict t = load_translations(locale);
    // A value that is not an object is treated as an empty record, so the context still gets all
    // its keys.
    const Json wpqr = wpqr_in.is_object() ? wpqr_in : Json::object();
    const std::string status = status_text(wpqr);
    Json ctx = Json::object();
    ctx["wpqr"] = wpqr;
    ctx["t"] = t.json();
    ctx["locale"] = locale;
    ctx["company_logo"] = logo_value(company_logo);
    ctx["status_color"] = get_status_color(status);
    ctx["status_label"] = get_status_label(status, t);
    // The lists are passed as arrays and the requirement as an object even when the record lacks
    // them, so the template can loop or look up without testing the type first.
    ctx["tensile_rows"] = array_or_empty(member(wpqr, "tensile_rows"));
    ctx["tensile_requirement"] = object_or_empty(member(wpqr, "tensile_requirement"));
    ctx["tensile_standards"] = array_or_empty(member(wpqr, "tensile_standards"));
    ctx["bend_rows"] = array_or_empty(member(wpqr, "bend_rows"));
    ctx["bend_standards"] = array_or_empty(member(wpqr, "bend_standards"));
    ctx["impact_rows"] = array_or_empty(member(wpqr, "impact_rows"));
    ctx["hardness_rows"] = array_or_empty(member(wpqr, "hardness_rows"));
    ctx["hardness_standards"] = array_or_empty(member(wpqr, "hardness_standards"));
    return ctx;
}

std::string generate_wpqr_pdf(const Json& wpqr, const std::string& locale,
                              const std::optional<std::string>& company_logo) {
    return render_template_pdf("wpqr_pdf.html", wpqr_pdf_context(wpqr, locale, company_logo));
}

// ---- endpoints ------------------------------------------------------------------------------

namespace {

std::optional<std::string> logo_of(const CompanyPdfSettings& company) {
    // The settings mark a missing logo with an empty text, while the context functions expect an
    // empty optional.
    if (company.logo_data_url.empty()) return std::nullopt;
    return company.logo_data_url;
}

// Steps shared by the WPS print and the weld-test record appended to a WPQR.
std::string wps_pdf_bytes(const Json& record, const std::string& locale,
                          const CompanyPdfSettings& company) {
    // The ranges are folded into raupe first, because the tables and the matching of entries do
    // not look at raupe_von and raupe_bis.
    Json wps = normalize_bead_ranges(record);
    SketchPair sketches = prepare_sketches(wps);
    auto [length_unit, temp_unit] = pdf_units(wps, company.unit_system);
    return generate_wps_pdf(wps, locale, logo_of(company), sketches.joint_svg,
                            sketches.sequence_svg, length_unit, temp_unit);
}

}  // namespace

PdfDocument print_wps_pdf(const Json& wps_record, const std::string& locale,
                          const CompanyPdfSettings& company) {
    // This call stands outside the try block, so an exception from it reaches the caller as it is,
    // neither logged nor turned into PdfGenerationError.
    ensure_pdf_module();
    PdfDocument doc;
    try {
        doc.bytes = wps_pdf_bytes(wps_record, locale, company);
        const std::string type = text_form(member(wps_record, "document_type"));
        // Any document type other than these two, including a missing one, is labelled as a plain
        // WPS.
        const std::string kind = type == "pwps" ? "pWPS" : (type == "rwt" ? "Record of weld test" : "WPS");
        doc.bytes = with_document_info(doc.bytes, company, text_form(member(wps_record, "auftragnehmer")),
                                        kind, text_form(member(wps_record, "wps_nr")));
    } catch (const std::exception& e) {
        log::get("pdf_export")
            ->error("WPS PDF generation failed (id {}): {}", text_form(member(wps_record, "id")),
                    e.what());
        // Callers get one exception type for every standard exception raised while printing, and
        // it carries the original message.
        throw PdfGenerationError(e.what());
    }
    doc.file_name = pdf_file_name("WPS_", wps_record, "wps_nr");
    return doc;
}

PdfDocument print_wpqr_pdf(const Json& wpqr_record, const std::vector<Json>& rwt_matches,
                           const std::string& locale, const CompanyPdfSettings& company) {
    ensure_pdf_module();
    PdfDocument doc;
    // Only a record of weld test with exactly the referenced number is appended.
    const std::string ref = text_form(member(wpqr_record, "record_of_weld_test_ref"));
    std::vector<Json> matches;
    // Without this test an empty reference would equal the empty number of an unnumbered record,
    // and that record would be appended.
    if (!ref.empty()) {
        for (const auto& r : rwt_matches) {
            if (text_form(member(r, "document_type")) == "rwt" &&
                text_form(member(r, "wps_nr")) == ref)
                matches.push_back(r);
        }
    }
    try {
        // Two records with the same number leave open which one is meant, so nothing prints. The
        // throw sits inside the try block so that it is logged and converted like the other
        // failures.
        if (matches.size() > 1) {
            throw std::runtime_error(fmt::format(
                "{} records of weld test are numbered '{}'", matches.size(), ref));
        }
        Json wpqr = normalize_bead_ranges(wpqr_record);
        std::string bytes = generate_wpqr_pdf(wpqr, locale, logo_of(company));
        if (!matches.empty()) {
            // The appended record gets no document information of its own. Author and subject are
            // set once, on the joined file, and name the WPQR.
            std::string rwt = wps_pdf_bytes(matches.front(), locale, company);
            bytes = append_pdf(bytes, rwt);
        }
        doc.bytes = with_document_info(bytes, company, text_form(member(wpqr_record, "manufacturer")),
                                        "WPQR", text_form(member(wpqr_record, "wpqr_nr")));
    } catch (const std::exception& e) {
        log::get("pdf_export")
            ->error("WPQR PDF generation failed (id {}): {}", text_form(member(wpqr_record, "id")),
                    e.what());
        throw PdfGenerationError(e.what());
    }
    doc.file_name = pdf_file_name("WPQR_", wpqr_record, "wpqr_nr");
    return doc;
}

PdfDocument print_wpqr_pdf(const Json& wpqr_record, const std::optional<Json>& rwt_record,
                           const std::string& locale, const CompanyPdfSettings& company) {
    std::vector<Json> matches;
    // The record passes through the same filter as a list does, so one with another type or number
    // is left out without an error.
    if (rwt_record) matches.push_back(*rwt_record);
    return print_wpqr_pdf(wpqr_record, matches, locale, company);
}

}  // namespace tavrin::pdf
