#pragma once
// The portfolio export: one JSON file that summarises the company's welders with their
// qualifications, its EN ISO WPS documents and WPQRs, for use outside the program.
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::db {
class Session;
}

namespace tavrin::exporting {

using json = nlohmann::ordered_json;

// now: the moment of the export, written as local time with its UTC offset.
json build_portfolio_export(db::Session& s, std::time_t now);

// "wpk-export_" + slug + "_" + local date + ".tvx".
std::string portfolio_file_name(const std::string& company_name, std::time_t now);
// Exposed for tests: the company name as it appears in the file name.
std::string portfolio_slug(const std::string& company_name);

}  // namespace tavrin::exporting
