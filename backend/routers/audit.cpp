// /api/audit: the audit view's list and its users.
#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/list_query.hpp"
#include "backend/records/record.hpp"
#include "backend/routers/access_routers.hpp"

namespace tavrin::routers {

using http::Guard;
using http::HttpError;
using http::Request;
using http::Response;
using json = nlohmann::ordered_json;

namespace {

// A date or date-time bound in the stored form; a date alone is midnight at its start.
std::string parse_bound(const std::string& value, const char* field) {
    // Bringing the bound into one fixed form matters because the route compares it with
    // `created_at` inside SQL. Text that cannot be parsed ends the request with a 400 that names
    // the parameter.
    auto tp = core::parse_timestamp(value);
    if (!tp) throw HttpError(400, fmt::format("Invalid {} (expected ISO 8601)", field));
    return core::format_utc(*tp);
}

}  // namespace

void mount_audit(http::Router& router) {
    auto r = router.scope("/api/audit");

    r.get("", Guard::login(), [](Request& rq) {
        auto q = http::ListQuery::read_page(rq, {.default_page_size = 50, .max_page_size = 200});
        auto entity_id = rq.query_int("entity_id");
        // Conditions and parameters grow side by side. Each filter adds one "?" and one value in
        // the same statement, and this shared order is what binds a value to its column, so a new
        // filter must push both. Request values never enter the SQL text.
        std::vector<std::string> where;
        db::Params params;
        if (auto v = rq.query("entity_type")) where.push_back("entity_type = ?"), params.push_back(*v);
        if (entity_id) where.push_back("entity_id = ?"), params.push_back(*entity_id);
        if (auto v = rq.query("username")) where.push_back("username = ?"), params.push_back(*v);
        if (auto v = rq.query("date_from")) where.push_back("created_at >= ?"), params.push_back(parse_bound(*v, "date_from"));
        if (auto v = rq.query("date_to")) where.push_back("created_at <= ?"), params.push_back(parse_bound(*v, "date_to"));
        // With `entity_type` and `username` given, this becomes " WHERE entity_type = ? AND
        // username = ?"; without filters it stays empty.
        std::string clause = where.empty() ? "" : fmt::format(" WHERE {}", fmt::join(where, " AND "));
        auto& db = rq.db();
        // Counts with the filters but without the page limits, so `total` covers all pages.
        auto total = db.query_one("SELECT count(*) AS n FROM audit_log" + clause, params)->at("n").get<int64_t>();
        // A copy, so that the two page values follow the filter values, just as LIMIT and OFFSET
        // follow the WHERE clause. The limit has to be pushed before the offset.
        auto page_params = params;
        page_params.push_back(q.page_size);
        page_params.push_back(q.offset());
        json items = json::array();
        // The id breaks ties between entries with the same time. Without it their order could
        // differ between requests, and an entry might show up on two pages or on none.
        for (auto& row : db.query("SELECT * FROM audit_log" + clause + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                  page_params))
            items.push_back(records::to_api(access::audit_log_table(), row));
        return Response::json({{"items", items}, {"total", total}, {"page", q.page}, {"page_size", q.page_size}});
    });

    r.get("/users", Guard::login(), [](Request& rq) {
        json out = json::array();
        // Distinct applies to the pair, so a user whose display name changed is listed once for
        // each name found in the log. A null display name is replaced by the username.
        for (auto& row : rq.db().query("SELECT DISTINCT username, display_name FROM audit_log WHERE username IS NOT NULL "
                                       "ORDER BY username, display_name"))
            out.push_back({{"username", row["username"]},
                           {"display_name", row["display_name"].is_null() ? row["username"] : row["display_name"]}});
        return Response::json(out);
    });
}

}  // namespace tavrin::routers
