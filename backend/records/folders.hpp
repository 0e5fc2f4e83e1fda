#pragma once
// The folder tree in which the documents of all six procedure-document tables are filed.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/schema.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

extern const db::TableSchema kFolders;

// The document tables of each family, in the order their counts are summed.
extern const std::vector<std::string> kWpsFamilyTables;   // wps_documents, asme_wps, aws_wps
extern const std::vector<std::string> kWpqrFamilyTables;  // wpqr, asme_pqr, aws_pqr

// FolderTreeResponse: the tree (own counts per node, not rolled up), root and total counts.
// Folders that no path from the top level reaches (a cycle, a missing parent) are left out.
nlohmann::ordered_json folder_tree(db::Session& s);

// The folder and every folder below it; terminates on cyclic data.
std::vector<int64_t> folder_subtree(db::Session& s, int64_t folder_id);

// True when moving `folder_id` under `new_parent` would make it its own ancestor.
bool would_make_cycle(db::Session& s, int64_t folder_id, int64_t new_parent);

// Deletes the folder with its subtree; the documents filed there move to the root.
void delete_folder_tree(db::Session& s, int64_t folder_id);

void register_folder_tables();

}  // namespace tavrin::records
