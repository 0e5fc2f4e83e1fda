/*
 * Turns the layers of a WPS into the values, rows and columns that the PDF templates print. The
 * small functions at the top define what counts as empty and how a value becomes text, and the
 * table builders rest on them. The process code of a layer, looked up in the process metadata,
 * decides which parameters the layer can show, while labels come from the translation tree. The
 * normal and the one-line further-information tables share one selection of layers, so both show
 * the same runs. Nothing here changes its input.
 */
#include "backend/pdf_export/wps_helpers.hpp"
#include "backend/core/json_exact.hpp"

#include <algorithm>
#include <cctype>

namespace tavrin::pdf {

namespace {

// One lasting null, so that member can return a reference even when the key or the object is
// absent.
const Json kNull;

const Json& member(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// Lets loops treat anything other than an array as a list without items; the static keeps the
// returned reference valid.
const Json& as_array(const Json& v) {
    static const Json empty = Json::array();
    return v.is_array() ? v : empty;
}

}  // namespace

bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        // Only emptiness counts for a text, so "0" is true although the number 0 is false.
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

std::string text_form(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (auto digits = core::exact_integer_text(v)) return *digits;
    return v.dump();
}

std::string process_code(const Json& layer) { return text_form(member(layer, "prozess")); }

Json get_wb_label(const Json& value, const std::map<std::string, std::string>& table) {
    if (value.is_null()) return "";
    if (value.is_string()) {
        // The empty text is looked up as well, so a table can hold a label for "". Null has
        // already returned and never reaches the table.
        auto it = table.find(value.get<std::string>());
        if (it != table.end()) return it->second;
    }
    return value;
}

bool is_blank(const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;  // numbers, booleans and containers have a visible form
    const auto& s = v.get_ref<const std::string&>();
    // all_of is true for an empty range, so "" is blank too.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

bool any_value(const Json& layers, const std::vector<std::string>& fields) {
    for (const auto& layer : as_array(layers)) {
        for (const auto& f : fields) {
            if (!is_blank(member(layer, f))) return true;
        }
    }
    return false;
}

Json translate_option(const DotDict& t, const std::string& section, const Json& value) {
    // Blank values return before the tree is read, so a missing doc.config throws only for a
    // filled value.
    if (is_blank(value)) return "";
    DotDict config = t.section("doc.config");
    const Json* map = config.child(section);
    if (map != nullptr && map->is_object()) {
        // The key is looked up as it stands and not as a dotted path, so option names with dots
        // work. A number 1 finds the key "1".
        auto it = map->find(text_form(value));
        if (it != map->end() && !it->is_null()) return *it;
    }
    return value;
}

Json translate_weaving(const DotDict& t, const Json& value) {
    // Both labels are read at every call, so a file lacking one fails whatever the value.
    std::string stringer = t.text("doc.weitereInfos.strichraupe");
    std::string weaving = t.text("doc.weitereInfos.pendelraupe");
    if (value.is_null()) return "";
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "Strichraupe") return stringer;
        if (s == "Pendelraupe") return weaving;
    }
    return value;
}

Json further_param_value(const DotDict& t, const Json& layer, const std::string& field,
                          const std::optional<std::string>& type) {
    const Json& v = member(layer, field);
    // Only null and "" stop here. A text of spaces goes on: the two translated types turn it into
    // "", and the others return it unchanged.
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return "";
    if (type == "droplet") return translate_option(t, "dropletTransfers", v);
    if (type == "direction") return translate_option(t, "weldingDirections", v);
    return v;
}

namespace {

// Entries {field, label, value} of the layer's further-info parameters.
Json further_info_params(const Json& layer, const DotDict& t, bool hide_empty,
                          const ProcessMetadata& meta) {
    Json entries = Json::array();
    auto it = meta.PROCESS_PARAMS.find(process_code(layer));
    // A process without parameters returns before the label section is read.
    if (it == meta.PROCESS_PARAMS.end()) return entries;
    DotDict labels = t.section("doc.weitereInfos.params");
    for (const auto& p : it->second) {
        Json value = further_param_value(t, layer, p.field, p.type);
        if (hide_empty && is_blank(value)) continue;
        const Json* label = labels.child(p.field);
        Json entry = Json::object();
        entry["field"] = p.field;
        entry["label"] = (label != nullptr && !label->is_null()) ? *label : Json(p.label);
        entry["value"] = std::move(value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Layers shown in the further-information table, each with its entries.
std::vector<std::pair<Json, Json>> further_info_lagen(const Json& layers, const DotDict& t,
                                                       bool hide_empty,
                                                       const ProcessMetadata& meta) {
    std::vector<std::pair<Json, Json>> kept;
    for (const auto& layer : as_array(layers)) {
        if (!meta.PROCESS_PARAMS.count(process_code(layer))) continue;
        Json entries = further_info_params(layer, t, hide_empty, meta);
        // With empty fields hidden, a layer without any filled parameter still stays if its
        // weaving is filled in.
        if (!entries.empty() || !hide_empty || !is_blank(member(layer, "pendelart"))) {
            kept.emplace_back(layer, std::move(entries));
        }
    }
    return kept;
}

}  // namespace

Json compute_further_info_rows(const Json& layers, const DotDict& t, bool hide_empty,
                                const ProcessMetadata& meta) {
    Json rows = Json::array();
    for (auto& [layer, entries] : further_info_lagen(layers, t, hide_empty, meta)) {
        // A layer kept without entries gets one blank entry, so that it still yields a row to
        // carry its weaving.
        if (entries.empty()) {
            entries.push_back(Json{{"field", ""}, {"label", ""}, {"value", ""}});
        }
        const std::size_t count = entries.size();
        for (std::size_t i = 0; i < count; ++i) {
            Json row = Json::object();
            row["is_first"] = (i == 0);
            // Each row repeats the size of its group: three parameters give three rows with
            // param_count 3, and is_first is true only on the first.
            row["param_count"] = count;
            row["lage"] = layer;
            row["param_label"] = entries[i]["label"];
            row["param_value"] = entries[i]["value"];
            row["pendelart"] = (i == 0) ? translate_weaving(t, member(layer, "pendelart")) : Json("");
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

Json compute_further_info_compact(const Json& layers, const DotDict& t, bool hide_empty,
                                   const ProcessMetadata& meta) {
    auto kept = further_info_lagen(layers, t, hide_empty, meta);
    Json columns = Json::array();
    // The first pass collects the columns in order of first appearance, and the second fills one
    // value per column. If one layer has fields a and b and the next b and c, the columns are a,
    // b, c and the second row starts with "".
    std::vector<std::string> fields;
    for (const auto& [layer, entries] : kept) {
        for (const auto& e : entries) {
            std::string f = text_form(e["field"]);
            if (std::find(fields.begin(), fields.end(), f) == fields.end()) {
                fields.push_back(f);
                columns.push_back(Json{{"field", f}, {"label", e["label"]}});
            }
        }
    }
    Json rows = Json::array();
    bool any_pendel = false;
    for (const auto& [layer, entries] : kept) {
        Json values = Json::array();
        for (const auto& f : fields) {
            Json v = "";
            for (const auto& e : entries) {
                if (text_form(e["field"]) == f) {
                    v = e["value"];
                    break;
                }
            }
            values.push_back(std::move(v));
        }
        const Json& raupe = member(layer, "raupe");
        Json pendel = translate_weaving(t, member(layer, "pendelart"));
        if (!(pendel.is_string() && pendel.get_ref<const std::string&>().empty())) any_pendel = true;
        Json row = Json::object();
        row["raupe"] = raupe.is_null() ? Json("") : raupe;
        row["values"] = std::move(values);
        row["pendelart"] = std::move(pendel);
        rows.push_back(std::move(row));
    }
    Json out = Json::object();
    out["columns"] = std::move(columns);
    out["rows"] = std::move(rows);
    // With empty fields shown the weaving column always stays; otherwise one layer with a value is
    // enough.
    out["show_pendel"] = !hide_empty || any_pendel;
    return out;
}

Json compute_strom_nested_rows(const Json& layer, const DotDict& t, const ProcessMetadata& meta) {
    const std::string code = process_code(layer);
    Json rows = Json::array();
    auto add = [&](const char* field, const char* label_path) {
        const Json& v = member(layer, field);
        // The label is read only for a filled value, so a missing translation throws only when its
        // row would print. Empty values and the number 0 give no row.
        if (truthy(v)) rows.push_back(Json{{"label", t.text(label_path)}, {"value", v}});
    };
    const bool wig = meta.WIG_CURRENT_PROCESSES.count(code) > 0;
    if (wig) {
        add("startStrom", "doc.lagen.startstrom");
        add("upslope", "doc.lagen.anstieg");
    }
    if (meta.PULSE_PROCESSES.count(code)) {
        add("pulsStromI2", "doc.lagen.pulsstromI2");
        add("pulsBreiteI1", "doc.lagen.pulsbreiteI1");
        add("pulsBreiteI2", "doc.lagen.pulsbreiteI2");
        add("pulsFrequenz", "doc.lagen.pulsfrequenz");
    }
    // The same flag is tested a second time so that the closing values come after the pulse rows,
    // which keeps the rows in the order of the current's course.
    if (wig) {
        add("downslope", "doc.lagen.abstieg");
        add("endStrom", "doc.lagen.endstrom");
    }
    if (meta.MSG_PULSE_PROCESSES.count(code)) {
        for (int i = 1; i <= 4; ++i) {
            const std::string key = "msgParam" + std::to_string(i);
            // These labels come from the layer itself (msgParam1Label for msgParam1) and not from
            // the translations, so a pair prints only when both label and value are filled.
            const Json& label = member(layer, key + "Label");
            const Json& v = member(layer, key);
            if (label.is_null() || (label.is_string() && label.get_ref<const std::string&>().empty()))
                continue;
            if (!truthy(v)) continue;
            rows.push_back(Json{{"label", label}, {"value", v}});
        }
    }
    return rows;
}

bool any_lage_has_process(const Json& layers, const ProcessSet& processes) {
    for (const auto& layer : as_array(layers)) {
        if (processes.count(process_code(layer))) return true;
    }
    return false;
}

}  // namespace tavrin::pdf
