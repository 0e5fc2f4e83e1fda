#pragma once
// The merged document lists (the three tables of a family as one paged, sorted, filtered list,
// paged by the database) and the dashboard statistics.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

enum class DocumentFamily { Wps, Wpqr };

struct DocumentListQuery {
    std::optional<int64_t> folder_id;  // absent: all folders; 0: the root only
    std::string search;                // empty: no search
    std::optional<std::string> status; // API form ("draft")
    std::string sort_by = "updated_at";
    std::string sort_dir = "desc";
    int64_t page = 1;
    int64_t page_size = 20;
};

// DocumentListResponse: items (DocumentListItem), total, page, page_size.
nlohmann::ordered_json list_documents(db::Session& s, DocumentFamily family, const DocumentListQuery& q);

// StatsResponse.
nlohmann::ordered_json document_stats(db::Session& s);

}  // namespace tavrin::records
