// Indexes derived from the family descriptions, so that a list costs its page: every sortable
// column sorts through an index, the search scans a narrow covering index, the statistics and
// counts read indexes only.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/list_support.hpp"
#include "backend/db/schema.hpp"
#include "backend/documents/family.hpp"
#include "backend/documents/routers.hpp"

namespace tavrin::documents {

namespace {

struct IndexSpec {
    std::string name;
    std::string expression;
    std::vector<std::string> columns;  // the stored columns it needs
};

bool declared_index(const db::TableSchema& t, const std::string& column) {
    const auto* c = t.column(column);
    return c && (c->index || c->primary_key);
}

std::vector<IndexSpec> indexes_of(const DocumentFamily& f) {
    std::vector<IndexSpec> out;
    const auto& table = f.table->name;
    std::vector<std::string> sorted = f.sortable.empty() ? f.list_columns : f.sortable;
    for (const auto& extra : {f.number, f.label, f.revision, std::string("status"), std::string("created_at"),
                              f.document_type_column})
        if (!extra.empty() && std::find(sorted.begin(), sorted.end(), extra) == sorted.end()) sorted.push_back(extra);
    for (const auto& col : sorted)
        if (!declared_index(*f.table, col)) out.push_back({fmt::format("ix_{}_{}", table, col), col, {col}});
    // Keyed by id: the search checks its candidates here, and a short text scans it.
    if (!f.search.empty())
        out.push_back({fmt::format("ix_{}_search_ids", table), fmt::format("id, {}", fmt::join(f.search, ", ")), f.search});
    // A status filter pages in the default order straight from one index.
    out.push_back({fmt::format("ix_{}_status_updated", table),
                   fmt::format("{}, updated_at", f.status_stored_upper ? "LOWER(status)" : "status"), {"status"}});
    for (const auto& extra : f.extra_indexes)
        out.push_back({fmt::format("ix_{}_{}", table, extra.name), extra.expression, extra.columns});
    return out;
}

void create_list_indexes(db::Session& s) {
    auto started = std::chrono::steady_clock::now();
    int created = 0;
    for (const auto* f : families()) {
        if (!db::table_exists(s, f->table->name)) continue;
        auto existing = db::existing_columns(s, f->table->name);
        for (const auto& ix : indexes_of(*f)) {
            bool columns_there = std::all_of(ix.columns.begin(), ix.columns.end(), [&](const std::string& c) {
                return std::find(existing.begin(), existing.end(), c) != existing.end();
            });
            if (!columns_there) continue;
            if (s.query_one("SELECT name FROM sqlite_master WHERE type = 'index' AND name = ?", {ix.name})) continue;
            // Names and expressions come from the descriptions, never from outside input.
            s.execute(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", ix.name, f->table->name, ix.expression));
            ++created;
        }
        // Replaced by the index keyed by id above.
        s.execute(fmt::format("DROP INDEX IF EXISTS ix_{}_search", f->table->name));
        auto has = [&](const std::string& c) { return std::find(existing.begin(), existing.end(), c) != existing.end(); };
        if (!f->search.empty() && std::all_of(f->search.begin(), f->search.end(), has))
            db::ensure_search_grams(s, f->table->name, f->search);
        std::vector<std::string> counted;
        for (const auto& c : {std::string("status"), f->document_type_column})
            if (!c.empty() && has(c)) counted.push_back(c);
        db::ensure_list_counts(s, f->table->name, counted);
    }
    if (created > 0) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::get("tavrin.db")->info("Created {} list indexes in {} ms", created, ms.count());
    }
}

}  // namespace

void register_list_indexes() {
    db::attach_init_step(db::InitStage::Indexes, "document list indexes", create_list_indexes);
}

std::string merged_sort_expression(const DocumentFamily& f, const std::string& sort_by) {
    if (sort_by == "rev") return f.revision;
    if (sort_by == "label") return f.label;
    if (sort_by == "doc_nr") return f.number;
    if (sort_by == "status") return f.merged_status_sql;
    return sort_by;  // created_at, updated_at
}

}  // namespace tavrin::documents
