#pragma once
// The reference catalogues the forms pick from: base metals in a tree of material groups, filler
// metals and shielding gases. Built-in rows come from the shipped CSV files once per table.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

using json = nlohmann::ordered_json;

extern const db::TableSchema kBaseMetalGroups;
extern const db::TableSchema kBaseMetals;
extern const db::TableSchema kFillerMetals;
extern const db::TableSchema kShieldingGases;

// Registers the four tables and attaches the three seeders to init_db.
void register_catalogue_tables();

// A semicolon-separated file with a header line, double quotes for quoting; each row maps header
// names to the texts as written. Throws std::runtime_error on unterminated quotes.
std::vector<std::vector<std::pair<std::string, std::string>>> read_catalogue_csv(const std::filesystem::path& file);

// The group tree: roots in numeric order of group_id, children in the same order.
json base_metal_group_tree(db::Session& s);

struct CatalogueQuery {
    std::string search;                      // terms split at white space, all must match
    std::optional<std::string> group_id;     // base metals: this group and its sub-groups
    bool custom_only = false;                // base metals
    std::optional<std::string> manufacturer; // filler metals and gases: exact match
};

// At most kCatalogueLimit rows in the catalogue's order, in their read form.
inline constexpr int kCatalogueLimit = 500;
json list_catalogue(db::Session& s, const db::TableSchema& t, const CatalogueQuery& q);
json catalogue_manufacturers(db::Session& s, const db::TableSchema& t);

}  // namespace tavrin::records
