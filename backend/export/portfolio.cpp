/*
 * Builds one JSON document that describes the company, its welders with their qualifications, the
 * WPS and the WPQR, and derives the file name it is offered under. The tables are read through
 * rows_of, which tolerates missing tables and columns, so an older database still gives a complete
 * document with nulls or empty lists. Qualifications are read first and grouped by welder, then
 * attached as the welders are read. Both public entry points take the time as an argument, so one
 * value can serve the file name and the stamp inside.
 */
#include "backend/export/portfolio.hpp"
#include "backend/core/json_exact.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/company_settings.hpp"

namespace tavrin::exporting {

namespace {

// Uses the time zone of the server process. localtime_r fills the caller's own struct, so
// concurrent requests do not share a buffer.
std::tm local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// ISO 8601 to whole seconds with the offset as +hh:mm.
std::string local_iso(std::time_t t) {
    std::tm tm = local(t);
    char stamp[32], zone[8];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
    std::string z = zone;
    // strftime writes the offset without a colon: "+0200" is split after three characters into
    // "+02" and "00" and becomes "+02:00". Text of another length is left as it is.
    if (z.size() == 5) z = z.substr(0, 3) + ":" + z.substr(3);
    return stamp + z;
}

// Text that does not parse is passed on as the plain string, so one damaged value does not stop
// the whole export. Values that are not strings, null included, come back unchanged.
json parse_json_text(const json& stored) {
    if (!stored.is_string()) return stored;
    try {
        return core::parse_json_exact(stored.get<std::string>());
    } catch (const json::exception&) {
        return stored;
    }
}

// Accepts a flag stored as boolean, number or text. Null and other text, such as "TRUE" in
// capitals, count as false.
bool as_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return v.get<std::string>() == "1" || v.get<std::string>() == "true";
    return false;
}

// The lower-case word the API carries for a stored status.
json api_status(const json& stored) {
    if (!stored.is_string()) return stored;
    return core::to_lower(stored.get<std::string>());
}

std::vector<db::Row> rows_of(db::Session& s, const std::string& table, const std::vector<std::string>& columns) {
    if (!db::table_exists(s, table)) return {};
    auto present = db::existing_columns(s, table);
    std::vector<std::string> select;
    // A column the table lacks is selected as NULL under its own name, so callers can look up
    // every requested column. The names go into the SQL unescaped and must therefore be fixed
    // identifiers, never user input.
    for (const auto& c : columns)
        select.push_back(std::find(present.begin(), present.end(), c) != present.end() ? c : "NULL AS " + c);
    return s.query(fmt::format("SELECT {} FROM {} ORDER BY id", fmt::join(select, ", "), table));
}

}  // namespace

// Runs of characters other than a-z and 0-9 become a single hyphen. For "Acme & Weld Co." the
// three characters after "acme" only set gap, and the hyphen is written when "w" arrives, giving
// "acme-weld-co". The final dot leaves gap set with nothing following, so no hyphen ends the slug,
// and the check for an empty slug keeps one from starting it.
std::string portfolio_slug(const std::string& company_name) {
    std::string slug;
    bool gap = false;
    for (char ch : core::to_lower(company_name.empty() ? "export" : company_name)) {
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (keep) {
            if (gap && !slug.empty()) slug += '-';
            slug += ch;
            gap = false;
        } else {
            gap = true;
        }
    }
    // Reached with nothing kept when a name consists wholly of dropped characters, for example
    // "&&&".
    return slug.empty() ? "export" : slug;
}

std::string portfolio_file_name(const std::string& company_name, std::time_t now) {
    std::tm tm = local(now);
    char date[16];
    // This is the local day, which can differ from the UTC day around midnight.
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return fmt::format("wpk-export_{}_{}.tvx", portfolio_slug(company_name), date);
}

json build_portfolio_export(db::Session& s, std::time_t now) {
    json info = settings::load_company_info();
    std::string company_name =
        info.value("company_name", json("")).is_string() ? info.value("company_name", std::string()) : "";
    // The logo stays null in the export when the file cannot be read.
    json logo = nullptr;
    if (auto png = core::read_file(paths::data_dir() / "company_logo.png")) logo = core::base64_encode(*png);

    // Grouping in memory needs one query for all qualifications instead of one per welder.
    std::map<int64_t, json> by_welder;
    int64_t qualification_count = 0;
    for (auto& q : rows_of(s, "welder_qualifications",
                           {"welder_id", "standard", "sub_standard", "designation", "certificate_number",
                            "examining_body", "test_date", "valid_from", "valid_to", "confirmations",
                            "attachment_path"})) {
        json confirmations = parse_json_text(q["confirmations"]);
        json item = json::object();
        for (auto key : {"standard", "sub_standard", "designation", "certificate_number", "examining_body", "test_date",
                         "valid_from", "valid_to"})
            item[key] = q[key];
        // Only the number of confirmations is exported, not their content; anything that is not a
        // JSON array counts as 0.
        item["confirmations_count"] = confirmations.is_array() ? confirmations.size() : 0;
        item["has_external_certificate"] =
            q["attachment_path"].is_string() && !q["attachment_path"].get<std::string>().empty();
        int64_t welder = q["welder_id"].is_number() ? q["welder_id"].get<int64_t>() : 0;
        auto& list = by_welder[welder];
        // The map creates a null value on first access, which is turned into an array before the
        // first push.
        if (list.is_null()) list = json::array();
        list.push_back(std::move(item));
    }

    json welders = json::array();
    for (auto& w : rows_of(s, "welders", {"id", "name", "welder_number", "is_active"})) {
        json item = json::object();
        item["name"] = w["name"];
        item["welder_number"] = w["welder_number"];
        item["is_active"] = as_bool(w["is_active"]);
        auto it = by_welder.find(w["id"].get<int64_t>());
        item["qualifications"] = it == by_welder.end() ? json::array() : it->second;
        // Counted here and not while grouping, so qualifications whose welder_id matches no welder
        // are left out of the total just as they are left out of the list.
        qualification_count += static_cast<int64_t>(item["qualifications"].size());
        welders.push_back(std::move(item));
    }

    // Export key -> stored column; the qualifying WPQR number lives in wpar_nummer.
    const std::vector<std::pair<std::string, std::string>> wps_keys = {
        {"wps_nr", "wps_nr"},
        {"rev", "rev"},
        {"status", "status"},
        {"document_type", "document_type"},
        {"titel", "titel"},
        {"schweissprozess", "schweissprozess"},
        {"nahtart", "nahtart"},
        {"produkttyp", "produkttyp"},
        {"wpqr_nummer", "wpar_nummer"},
        {"grundwerkstoff_1", "grundwerkstoff_1"},
        {"grundwerkstoff_1_gruppe", "grundwerkstoff_1_gruppe"},
        {"grundwerkstoff_2", "grundwerkstoff_2"},
        {"grundwerkstoff_2_gruppe", "grundwerkstoff_2_gruppe"},
        {"werkstoffdicke", "werkstoffdicke"},
        {"aussendurchmesser", "aussendurchmesser"},
        {"schweissposition", "schweissposition"},
        {"bewertungsgruppe", "bewertungsgruppe"},
    };
    std::vector<std::string> wps_columns;
    for (const auto& k : wps_keys) wps_columns.push_back(k.second);
    json wps = json::array();
    for (auto& r : rows_of(s, "wps_documents", wps_columns)) {
        json item = json::object();
        // Only the status is changed, to lower case; the other values go out as stored.
        for (const auto& [key, column] : wps_keys) item[key] = key == "status" ? api_status(r[column]) : r[column];
        wps.push_back(std::move(item));
    }

    const std::vector<std::string> wpqr_columns = {
        "wpqr_nr",          "standard",          "status",          "manufacturer",          "notified_body",
        "date_of_issue",    "welding_processes", "joint_types",     "welding_positions",     "material_groups",
        "material_thickness_min", "material_thickness_max", "pipe_diameter_min", "pipe_diameter_max"};
    // These columns hold JSON as text and are parsed, so the export carries real lists instead of
    // quoted strings.
    const std::set<std::string> json_columns = {"welding_processes", "joint_types", "welding_positions",
                                                "material_groups"};
    json wpqr = json::array();
    for (auto& r : rows_of(s, "wpqr", wpqr_columns)) {
        json item = json::object();
        for (const auto& c : wpqr_columns) item[c] = json_columns.count(c) ? parse_json_text(r[c]) : r[c];
        wpqr.push_back(std::move(item));
    }

    json out = json::object();
    out["format"] = "tavrin-wpk-export";
    out["schema_version"] = 1;
    out["generated_at"] = local_iso(now);
    out["app_version"] = paths::APP_VERSION;
    out["company"] = {{"name", company_name}, {"logo_png_base64", logo}};
    out["welders"] = std::move(welders);
    out["wps"] = std::move(wps);
    out["wpqr"] = std::move(wpqr);
    // The sizes are taken from out because the local arrays were moved into it above and no longer
    // hold the entries.
    out["statistics"] = {{"welders", out["welders"].size()},
                         {"qualifications", qualification_count},
                         {"wps", out["wps"].size()},
                         {"wpqr", out["wpqr"].size()}};
    return out;
}

}  // namespace tavrin::exporting
