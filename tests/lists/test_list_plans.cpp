// The list queries sort through indexes: no page of any sortable column sorts the whole table in
// a temporary B-tree, with or without a search; a search reads the narrow covering index.
#include <gtest/gtest.h>

#include "backend/documents/family.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

std::string plan_of(const std::string& sql, const db::Params& params) {
    auto s = db::get_db(false);
    std::string out;
    for (const auto& row : s->query("EXPLAIN QUERY PLAN " + sql, params)) out += row["detail"].get<std::string>() + "\n";
    return out;
}

http::ListQuery query(const std::string& sort_by, bool descending, const std::string& search = "") {
    http::ListQuery q;
    q.sort_by = sort_by;
    q.descending = descending;
    q.search = search;
    q.page = 900;
    return q;
}

TEST(ListPlans, EverySortableColumnPagesThroughAnIndex) {
    TestServer server{with_document_tables()};
    int checked = 0;
    for (const auto* f : documents::families()) {
        // Where every column sorts, the list's own columns are the ones with indexes.
        auto sortable = f->sortable.empty() ? f->list_columns : f->sortable;
        for (const auto& col : sortable) {
            for (bool desc : {false, true}) {
                for (const std::string search : {"", "rohr"}) {
                    auto page = documents::list_page_query(*f, query(col, desc, search));
                    auto plan = plan_of(page.ids_sql, page.ids_params);
                    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos)
                        << f->kind << " " << col << (desc ? " desc" : " asc") << " search=" << search << "\n" << plan;
                    ++checked;
                }
            }
        }
        for (const std::string col : {"rev", "label", "doc_nr", "status", "created_at", "updated_at"}) {
            for (bool desc : {false, true}) {
                auto keys = documents::merged_keys_query(*f, query(col, desc));
                auto plan = plan_of(keys.ids_sql, keys.ids_params);
                EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos)
                    << "merged " << f->kind << " " << col << (desc ? " desc" : " asc") << "\n" << plan;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// The search reads the narrow covering index, not the wide rows.
TEST(ListPlans, SearchScansTheCoveringIndex) {
    TestServer server{with_document_tables()};
    for (const auto* f : documents::families()) {
        auto page = documents::list_page_query(*f, query("updated_at", true, "rohr"));
        for (const auto& sql : {page.count_sql, page.ids_sql}) {
            auto plan = plan_of(sql, sql == page.count_sql ? page.filter.params : page.ids_params);
            EXPECT_NE(plan.find("COVERING INDEX ix_" + f->table->name + "_search"), std::string::npos)
                << f->kind << "\n" << plan;
            EXPECT_EQ(plan.find("SCAN TABLE " + f->table->name + "\n"), std::string::npos) << f->kind << "\n" << plan;
        }
        auto keys = documents::merged_keys_query(*f, query("label", false, "rohr"));
        auto plan = plan_of(keys.ids_sql, keys.ids_params);
        EXPECT_NE(plan.find("COVERING INDEX ix_" + f->table->name + "_search"), std::string::npos) << f->kind << "\n" << plan;
    }
}

}  // namespace
}  // namespace tavrin::test
