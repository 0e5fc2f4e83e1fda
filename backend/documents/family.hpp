#pragma once
// A document family is a description: its table, number and label columns, list rules, status
// rules, permissions, audit kind and the hooks for what is special to it. One generic road
// serves every family from its description: list, read, create, update (status permissions),
// duplicate, delete, check-nr, batch move and the PDF. The merged lists and the statistics loop
// over the families.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"
#include "backend/http/list_query.hpp"
#include "backend/http/router.hpp"

namespace tavrin::settings {
enum class NumberingFamily;
}

namespace tavrin::pdf {
struct PdfDocument;
struct CompanyPdfSettings;
class PdfModuleError;
}  // namespace tavrin::pdf

namespace tavrin::documents {

using json = nlohmann::ordered_json;

// The merged list and statistics block a family belongs to.
enum class Group { Wps, Wpqr };

enum class NumberCheck {
    None,           // no check-nr endpoint
    Exists,         // {"exists"}
    ExistsWithIds,  // {"exists", "existing_ids"}
};

struct Permissions {
    std::string create = "documents.create";
    std::string edit = "documents.edit";
    std::string remove = "documents.delete";
    std::string review = "documents.review";    // needed to set "reviewed"
    std::string approve = "documents.approve";  // needed to set "approved"
};

struct DocumentFamily {
    std::string kind;      // "wps": the merged lists' kind
    std::string title;     // "WPS", "ASME WPS": the kind in log messages
    std::string prefix;    // "/api/wps"
    std::string id_param;  // "wps_id"
    const db::TableSchema* table = nullptr;
    Group group = Group::Wps;

    std::string number;           // document number column
    std::string label;            // label column of the merged lists
    std::string revision = "rev";
    std::string not_found;        // 404 detail
    Permissions permissions;
    std::string audit_kind;       // audit entity type; empty: the family writes no audit entries

    // Per-table list.
    std::vector<std::string> search;      // search columns (also in the merged list)
    std::vector<std::string> sortable;    // empty: every column of the table
    long long max_page_size = 100;
    long long default_page_size = 20;
    bool folder_root_is_zero = true;      // folder_id 0 lists the root
    bool status_stored_upper = false;     // stored as the upper-case member name ("DRAFT")
    std::vector<std::string> list_columns;  // empty: every column

    // Numbers, copies and the workflow.
    std::string number_taken;             // 409 detail with "{}" for the number; empty: not unique
    bool number_check_first = false;      // renumbering refused before the status permission
    NumberCheck check_nr = NumberCheck::None;
    bool batch_move = false;
    bool duplicate = false;
    bool audit_duplicate = false;         // a copy gets a "create" entry
    std::vector<std::string> not_copied = {"id", "created_at", "updated_at", "status"};
    bool write_unchanged = false;         // an update writes every member it names
    std::optional<settings::NumberingFamily> numbering;  // its counter advances with a plain create

    // Merged list and statistics.
    std::string merged_status_sql = "status";
    std::string document_type_column;     // also counted by type in the statistics
    std::string standard_column;
    bool guarded_stats = true;            // a failing query skips the table's share
    // Indexes beyond the sortable and search columns: expressions the queries use, look-ups.
    struct Index {
        std::string name;                  // suffix of ix_<table>_
        std::string expression;
        std::vector<std::string> columns;  // the stored columns it needs
    };
    std::vector<Index> extra_indexes;

    struct Hooks {
        // Declared bodies; default: the table's generic create/update rules.
        std::function<json(json body)> parse_create, parse_update;
        // The row in API form, for comparisons and audit snapshots; default: every column.
        std::function<json(db::Row)> api;
        // The full representation answered; default: api.
        std::function<json(db::Session&, const db::Row&)> read;
        std::function<json(const db::Row&)> list_item;  // default: the listed columns in API form
        // The stored form of a status filter value (may refuse it with 422).
        std::function<std::string(const std::string&)> list_status;
        // The API word of a stored status; default: the stored text.
        std::function<std::string(const json&)> status_api;
        std::function<void(const http::Request&, http::SqlFilter&)> list_filters;
        std::function<void(db::Session&, json& items)> mark_page;
        // Fills a new record's values from the request; runs before the write lock is taken, so it
        // must not touch the database.
        std::function<void(http::Request&, json& values)> before_create;
        // Refuses a create against the database (after the number check).
        std::function<void(db::Session&, const json& values)> check_create;
        std::function<void(db::Session&, const db::Row&)> check_update;  // refuses an update (409)
        // True when an update must change nothing (the answer is the current record).
        std::function<bool(const db::Row&, const json& values)> frozen;
        // Adjusts a copy's values and answers the suffix of the copy's number ("-Copy").
        std::function<std::string(http::Request&, const db::Row& source, json& values)> prepare_copy;
        std::function<void(http::Request&, const db::Row&)> before_delete;
        // The PDF of a record in its full representation; none: no PDF route.
        std::function<pdf::PdfDocument(db::Session&, const json& record, const std::string& locale,
                                       const pdf::CompanyPdfSettings&)>
            pdf;
        // The 500 detail when the PDF module cannot be set up; none: the error's own text.
        std::function<std::string(const pdf::PdfModuleError&)> pdf_module_error;
        // Routes of the family's own below its prefix (attachments), mounted after the common ones.
        std::function<void(http::Router::Scope&)> extra_routes;
    } hooks;

    // Helpers over the description.
    json api(const db::Row& row) const;
    json api(db::Row&& row) const;  // the same for a row given away
    json read(db::Session& s, const db::Row& row) const;
    std::string status_api(const json& stored) const;
    http::ListRules list_rules() const;
};

// Every family in merged-list order: EN ISO first within each group.
const std::vector<const DocumentFamily*>& families();
std::vector<const DocumentFamily*> families_of(Group g);

const DocumentFamily& wps_family();
const DocumentFamily& wpqr_family();
const DocumentFamily& asme_wps_family();
const DocumentFamily& asme_pqr_family();
const DocumentFamily& aws_wps_family();
const DocumentFamily& aws_pqr_family();

// The sort expression of a sortable column in the merged lists.
std::string merged_sort_expression(const DocumentFamily& f, const std::string& sort_by);

// The queries of a per-table list page: the count, and the page's ids in sort order (read from
// the sort column's index before any wide row). rq supplies the family's own filters.
struct PageQuery {
    http::SqlFilter filter;
    std::string count_sql;
    std::string ids_sql;
    db::Params ids_params;
};
// With a session, a search weighs its windows (list_support.hpp) to read the fewest candidates.
PageQuery list_page_query(const DocumentFamily& f, const http::ListQuery& q, const http::Request* rq = nullptr,
                          db::Session* session = nullptr);
// The query of one table's first offset + page_size keys in a merged list, in index order.
PageQuery merged_keys_query(const DocumentFamily& f, const http::ListQuery& q, db::Session* session = nullptr);

// The common routes of a family below its prefix, then its own.
void mount_family(http::Router& router, const DocumentFamily& family);
// GET {prefix}/{id}/pdf, when the family prints.
void mount_family_pdf(http::Router& router, const DocumentFamily& family);

// The row of id or 404 with the family's detail.
db::Row load_or_404(db::Session& s, const DocumentFamily& f, long long id);
// Whether another row of the family already carries the number.
bool number_taken(db::Session& s, const DocumentFamily& f, const std::string& nr,
                  std::optional<long long> exclude_id = std::nullopt);
std::string text_of(const json& row, const std::string& key);
std::string ascii_upper(std::string s);
std::string ascii_lower(std::string s);

}  // namespace tavrin::documents
