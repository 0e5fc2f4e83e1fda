/*
 * Builds merged document lists and dashboard statistics straight from SQL, with no state of its
 * own between calls. For a list, each source table of the family yields one SELECT of the same
 * shape; these are joined with UNION ALL, so the database does the sorting and paging across
 * tables. The same text runs twice, once counted and once paged, and the rows are then turned into
 * response items. The statistics instead query table by table and add the results into one set of
 * totals per family. A table's stored status spelling is translated on the way in and out, so
 * callers deal with the API form alone.
 */
#include "backend/records/documents.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "backend/app/log.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/time.hpp"
#include "backend/records/search_rule.hpp"
#include "backend/records/wps.hpp"

namespace tavrin::records {

using json = nlohmann::ordered_json;

namespace {

// How one table appears in a merged list: the SQL expression of every list column.
struct Source {
    // These texts are pasted into the SQL, not bound, so they must be fixed column names or
    // expressions from sources() and never caller input.
    const char* kind;
    const char* table;
    const char* status;
    const char* doc_nr;
    const char* rev;
    const char* label;
    const char* document_type;
    // A table without such a column gives the expression "NULL", because each branch of a UNION
    // ALL must have the same number of columns.
    const char* standard;
    std::vector<const char*> search;
    bool upper_case_status;  // the EN ISO WPS table stores the member name ("DRAFT")
};

// Each static list is built on the first call and then shared, so the returned reference stays
// valid for callers to loop over.
const std::vector<Source>& sources(DocumentFamily f) {
    static const std::vector<Source> wps = {
        {"wps", "wps_documents", "LOWER(status)", "wps_nr", "rev", "bezeichnung", "document_type", "NULL",
         {"wps_nr", "bezeichnung", "schweissprozess", "grundwerkstoff_1", "nahtart"}, true},
        {"asme_wps", "asme_wps", "status", "wps_nr", "rev", "welding_procedure_name", "NULL", "NULL",
         {"wps_nr", "welding_procedure_name"}, false},
        {"aws_wps", "aws_wps", "status", "wps_nr", "rev", "welding_procedure_name", "NULL", "NULL",
         {"wps_nr", "welding_procedure_name"}, false},
    };
    static const std::vector<Source> wpqr = {
        {"wpqr", "wpqr", "status", "wpqr_nr", "revision", "manufacturer", "NULL", "standard",
         {"wpqr_nr", "standard", "manufacturer"}, false},
        {"asme_pqr", "asme_pqr", "status", "pqr_nr", "rev", "organization_name", "NULL", "NULL",
         {"pqr_nr", "organization_name"}, false},
        {"aws_pqr", "aws_pqr", "status", "pqr_nr", "rev", "company_name", "NULL", "NULL",
         {"pqr_nr", "company_name"}, false},
    };
    return f == DocumentFamily::Wps ? wps : wpqr;
}

// These are column aliases produced by selection(). ORDER BY on a UNION has to name a result
// column, so a new entry here needs an alias of the same name there.
const std::vector<std::string> kSortable = {"rev", "label", "doc_nr", "status", "created_at", "updated_at"};

// Changes a to z only; the bytes of umlauts and other multi-byte characters pass through
// untouched.
std::string upper_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The selection of one table with its filters; appends the bound values in order.
std::string selection(const Source& src, const DocumentListQuery& q, db::Params& params) {
    // UNION ALL matches columns by position, so order and number must stay the same for every
    // source. The constant kind tells rows apart whose ids are equal because they come from
    // different tables.
    std::string sql = fmt::format(
        "SELECT '{}' AS kind, id, folder_id, {} AS status, {} AS doc_nr, {} AS rev, {} AS label, "
        "{} AS document_type, {} AS standard, created_at, updated_at FROM {}",
        src.kind, src.status, src.doc_nr, src.rev, src.label, src.document_type, src.standard, src.table);
    std::vector<std::string> where;
    if (q.folder_id) {
        // Documents in the root have a NULL folder_id, which "= ?" can never match; hence 0
        // becomes IS NULL and binds nothing.
        if (*q.folder_id == 0) {
            where.push_back("folder_id IS NULL");
        } else {
            where.push_back("folder_id = ?");
            params.push_back(*q.folder_id);
        }
    }
    if (q.status) {
        if (src.upper_case_status) {
            // Compared in the stored form; rows written in lower case by older versions match too.
            where.push_back("UPPER(status) = ?");
            // A status the API does not know is not refused here: it is upper-cased and compared,
            // and so normally matches no row.
            auto st = wps_status_from_api(*q.status);
            params.push_back(st ? wps_status_stored(*st) : upper_ascii(*q.status));
        } else {
            where.push_back("status = ?");
            params.push_back(*q.status);
        }
    }
    // The search values are appended after those of folder and status, in step with the order of
    // the conditions in the text. Conditions and values must move together if this order changes.
    auto search = search_clause(std::vector<std::string>(src.search.begin(), src.search.end()), q.search);
    if (!search.sql.empty()) {
        where.push_back(search.sql);
        for (auto& p : search.params) params.push_back(std::move(p));
    }
    if (!where.empty()) sql += fmt::format(" WHERE {}", fmt::join(where, " AND "));
    return sql;
}

// NULL and non-numeric values count as 0.
int64_t as_int(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }

// Gives the response a text or null: a revision stored as the number 2 becomes "2".
json text_or_null(const json& v) { return v.is_null() ? v : (v.is_string() ? v : json(v.dump())); }

// Status and document number fall back to an empty text when the row holds none, while revision,
// label, type and standard stay null.
json list_item(const json& row) {
    json item = json::object();
    item["kind"] = row["kind"];
    item["id"] = row["id"];
    item["folder_id"] = row["folder_id"];
    item["status"] = row["status"].is_string() ? row["status"] : json("");
    item["doc_nr"] = row["doc_nr"].is_string() ? row["doc_nr"] : json("");
    item["rev"] = text_or_null(row["rev"]);
    item["label"] = text_or_null(row["label"]);
    item["document_type"] = text_or_null(row["document_type"]);
    item["standard"] = text_or_null(row["standard"]);
    // A default for every item; list_documents then lets mark_locked_by_wpqr go over the items of
    // the WPS family.
    item["locked_by_wpqr"] = false;
    for (const char* key : {"created_at", "updated_at"}) {
        const json& v = row[key];
        item[key] = v.is_string() ? json(db::_ensure_utc(v.get<std::string>())) : v;
    }
    return item;
}

}  // namespace

json list_documents(db::Session& s, DocumentFamily family, const DocumentListQuery& q) {
    db::Params params;
    std::vector<std::string> parts;
    // All selections share one params list, filled in the order the parts are joined. For WPS with
    // folder 7 and status "draft" it reads 7, "DRAFT", 7, "draft", 7, "draft".
    for (const auto& src : sources(family)) parts.push_back(selection(src, q, params));
    std::string joined = fmt::format("{}", fmt::join(parts, " UNION ALL "));

    // Counted before paging, so total covers every match and not just the rows of this page.
    auto count = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM ({})", joined), params);
    int64_t total = count ? as_int((*count)["n"]) : 0;

    // The sort name becomes part of the SQL text and cannot be bound, so only a name found in
    // kSortable is used; anything else sorts by updated_at.
    std::string sort = std::find(kSortable.begin(), kSortable.end(), q.sort_by) != kSortable.end() ? q.sort_by
                                                                                                 : "updated_at";
    const char* dir = q.sort_dir == "desc" ? "DESC" : "ASC";
    // Pages beyond any real offset are simply empty.
    int64_t offset = 0;
    // Page 3 with 20 rows a page gives (3 - 1) * 20 = 40 rows to skip.
    if (__builtin_mul_overflow(q.page - 1, q.page_size, &offset)) offset = std::numeric_limits<int64_t>::max();
    // The limit and offset marks stand last in the statement, so their values go behind all filter
    // values. The count above has no such marks and needs the list without them.
    db::Params page_params = params;
    page_params.push_back(q.page_size);
    page_params.push_back(offset);
    auto rows = s.query(fmt::format("{} ORDER BY {} {} LIMIT ? OFFSET ?", joined, sort, dir), page_params);

    json items = json::array();
    for (const auto& row : rows) items.push_back(list_item(row));
    if (family == DocumentFamily::Wps) {
        // Only EN ISO rows carry a document type, so only kind "wps" can be locked.
        mark_locked_by_wpqr(s, items, "document_type", "doc_nr");
    }

    json out = json::object();
    out["items"] = std::move(items);
    out["total"] = total;
    out["page"] = q.page;
    out["page_size"] = q.page_size;
    return out;
}

namespace {

// All four keys are present from the start, so a status without documents is answered as 0. They
// also decide what add_status accepts.
json empty_status_counts() { return {{"draft", 0}, {"created", 0}, {"reviewed", 0}, {"approved", 0}}; }

void add_status(json& by_status, const std::string& key, int64_t n) {
    // A status outside the known keys is dropped here though its rows are in the total. Three
    // "draft" and two "archived" rows give a total of 5 but a draft count of 3.
    if (by_status.contains(key)) by_status[key] = by_status[key].get<int64_t>() + n;
}

struct FamilyStats {
    int64_t total = 0;
    json by_status = empty_status_counts();
    int64_t recent = 0;
};

// The contribution of a table whose status is stored as its plain text. A table that cannot be
// queried (an older database) gives up the rest of its share; the statistics still answer.
void add_plain_table(db::Session& s, const char* table, const std::string& cutoff, FamilyStats& st) {
    // Each query adds its result at once, so a failure in a later one keeps what was already
    // added: a table without created_at still contributes its total and statuses.
    try {
        auto n = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", table));
        st.total += n ? as_int((*n)["n"]) : 0;
        for (const auto& row : s.query(fmt::format("SELECT status, COUNT(*) AS n FROM {} GROUP BY status", table)))
            if (row["status"].is_string()) add_status(st.by_status, row["status"].get<std::string>(), as_int(row["n"]));
        auto r = s.query_one(fmt::format("SELECT COUNT(*) AS n FROM {} WHERE created_at >= ?", table), {cutoff});
        st.recent += r ? as_int((*r)["n"]) : 0;
    } catch (const std::exception& e) {
        tavrin::log::get("tavrin.stats")->warn("Statistics of {} skipped: {}", table, e.what());
    }
}

}  // namespace

json document_stats(db::Session& s) {
    // A sliding window of 168 hours back from now, not a calendar week.
    std::string cutoff = db::format_utc(db::Clock::now() - std::chrono::hours(24 * 7));

    FamilyStats wps;
    json by_type = json::object();
    for (const auto& row : s.query("SELECT status, COUNT(*) AS n FROM wps_documents GROUP BY status")) {
        int64_t n = as_int(row["n"]);
        wps.total += n;
        // This table stores the member name, so the status is translated to the API form before it
        // can match a key of by_status.
        add_status(wps.by_status, wps_status_api_from_stored(row["status"]), n);
    }
    // Rows without a document type are left out, so the values of by_type may add up to less than
    // the total.
    for (const auto& row :
         s.query("SELECT document_type, COUNT(*) AS n FROM wps_documents GROUP BY document_type ORDER BY document_type"))
        if (row["document_type"].is_string()) by_type[row["document_type"].get<std::string>()] = as_int(row["n"]);
    if (auto r = s.query_one("SELECT COUNT(*) AS n FROM wps_documents WHERE created_at >= ?", {cutoff}))
        wps.recent = as_int((*r)["n"]);
    add_plain_table(s, "asme_wps", cutoff, wps);
    add_plain_table(s, "aws_wps", cutoff, wps);

    FamilyStats wpqr;
    // The same sums as in add_plain_table, but outside its try block: a failure on wpqr, as on
    // wps_documents, reaches the caller instead of being logged and skipped.
    for (const auto& row : s.query("SELECT status, COUNT(*) AS n FROM wpqr GROUP BY status")) {
        int64_t n = as_int(row["n"]);
        wpqr.total += n;
        if (row["status"].is_string()) add_status(wpqr.by_status, row["status"].get<std::string>(), n);
    }
    if (auto r = s.query_one("SELECT COUNT(*) AS n FROM wpqr WHERE created_at >= ?", {cutoff}))
        wpqr.recent = as_int((*r)["n"]);
    add_plain_table(s, "asme_pqr", cutoff, wpqr);
    add_plain_table(s, "aws_pqr", cutoff, wpqr);

    json out = json::object();
    out["wps"] = {{"total", wps.total}, {"by_status", wps.by_status}, {"by_type", by_type}, {"recent_week", wps.recent}};
    out["wpqr"] = {{"total", wpqr.total}, {"by_status", wpqr.by_status}, {"recent_week", wpqr.recent}};
    return out;
}

}  // namespace tavrin::records
