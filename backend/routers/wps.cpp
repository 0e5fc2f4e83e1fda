// /api/wps: the EN ISO WPS documents of every document type ("wps", "pwps", "rwt").
#include "backend/routers/wps.hpp"

#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "backend/records/status_rules.hpp"
#include "backend/records/wps.hpp"
#include "backend/routers/wps_common.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;
using records::kWpsDocuments;
using namespace detail;

namespace {

const std::vector<std::string> kSearchColumns = {"wps_nr", "bezeichnung", "schweissprozess", "grundwerkstoff_1",
                                                 "nahtart"};
const std::vector<std::string> kSortable = {"status",      "wps_nr",         "nahtart",         "created_at",
                                            "updated_at",  "bezeichnung",    "werkstoffdicke",  "schweissprozess",
                                            "grundwerkstoff_1", "schweissposition"};

// Gives the handlers a row they can use without a test; an unknown id ends the request with a 404.
db::Row load_or_404(db::Session& s, long long id) {
    auto row = records::get(s, kWpsDocuments, id);
    if (!row) throw http::HttpError(404, "WPS not found");
    return *row;
}

// Returns the API form of the record, in which the status is the API word and not the stored one.
json read_by_id(db::Session& s, long long id) { return records::wps_read(load_or_404(s, id)); }

// Callers inside this namespace see this wrapper and not the general helper it hides, so the table
// and column are fixed here once.
bool number_taken(db::Session& s, const std::string& nr, std::optional<long long> exclude_id = std::nullopt) {
    return detail::number_taken(s, "wps_documents", "wps_nr", nr, exclude_id);
}

void audit(http::Request& rq, long long id, const std::string& action, const std::string& label,
           json changes = nullptr) {
    detail::audit_document(rq, "wps", id, action, label, std::move(changes));
}

// Each query parameter that is present narrows one shared Filter, which serves both the count and
// the page. The rows are turned into list items first and then marked, as the lock depends on WPQR
// records and not on the row alone.
http::Response list(http::Request& rq) {
    auto paging = read_paging(rq);
    Filter f;
    filter_folder(rq, f);
    if (auto status = rq.query("status"); status && !status->empty()) {
        // The API word and the stored word differ, so the parameter is translated before it
        // reaches the query. An unknown word is answered with a validation error naming the
        // permitted ones, not with an empty list.
        auto s = records::wps_status_from_api(*status);
        if (!s) {
            http::ValidationError errors;
            errors.add("enum", json::array({"query", "status"}),
                       "Input should be 'draft', 'created', 'reviewed' or 'approved'", *status,
                       json{{"expected", "'draft', 'created', 'reviewed' or 'approved'"}});
            throw errors;
        }
        // Rows of earlier versions may hold the word in another case.
        f.add("UPPER(status) = ?", {records::wps_status_stored(*s)});
    }
    // Without this parameter the list mixes the document types.
    if (auto type = rq.query("document_type")) f.add("document_type = ?", {*type});
    filter_search(rq, kSearchColumns, f);

    auto& db = rq.db();
    auto total = db.query_one("SELECT count(*) AS n FROM wps_documents" + f.where(), f.params);
    // Limit and offset are appended to a copy of the filter's values, in the order of their
    // placeholders at the end of the statement.
    db::Params params = f.params;
    params.push_back(paging.page_size);
    params.push_back(paging.offset());
    auto rows = db.query(fmt::format("SELECT {} FROM wps_documents{}{} LIMIT ? OFFSET ?",
                                     fmt::join(records::wps_list_columns(), ", "), f.where(), order_by(rq, kSortable)),
                         params);
    json items = json::array();
    for (const auto& r : rows) items.push_back(records::wps_list_item(r));
    // Works on the finished items of this page in one call and changes them in place, so it has to
    // run before they are moved into the response.
    records::mark_locked_by_wpqr(db, items);
    return http::Response::json(json{{"items", std::move(items)},
                                     {"total", total ? total->value("n", 0) : 0},
                                     {"page", paging.page},
                                     {"page_size", paging.page_size}});
}

// Runs its own query instead of number_taken() because the answer also names the records that hold
// the number, in ascending id order. With exclude_id, a record being edited does not find itself.
http::Response check_nr(http::Request& rq) {
    auto nr = require_query(rq, "nr");
    auto exclude = rq.query_int("exclude_id");
    auto& db = rq.db();
    std::vector<db::Row> rows =
        exclude ? db.query("SELECT id FROM wps_documents WHERE wps_nr = ? AND id != ? ORDER BY id", {nr, *exclude})
                : db.query("SELECT id FROM wps_documents WHERE wps_nr = ? ORDER BY id", {nr});
    json ids = json::array();
    for (const auto& r : rows) ids.push_back(r["id"]);
    return http::Response::json(json{{"exists", !ids.empty()}, {"existing_ids", std::move(ids)}});
}

http::Response create(http::Request& rq) {
    auto values = records::parse_wps_create(rq.json_object());
    auto& db = rq.db();
    auto nr = values["wps_nr"].get<std::string>();
    // Documents without a number are allowed and do not conflict with each other.
    if (!nr.empty() && number_taken(db, nr))
        throw http::HttpError(409, fmt::format("Document number '{}' already exists", nr));
    // Set after parsing, so the name from the session replaces any created_by in the request body.
    if (auto session = access::get_current_user_optional(rq)) values["created_by"] = session->username;
    auto id = records::insert(db, kWpsDocuments, values);
    audit(rq, id, "create", nr);
    auto out = read_by_id(db, id);
    // Deferred until the commit, so that a failed creation leaves the numbering where it was.
    rq.after_commit([] { settings::increment_counter(); });
    return http::Response::json(out, 201);
}

// Unknown ids are passed over and not counted. The WPQR lock that update() and remove() test is
// not consulted, so a referenced document can still be filed elsewhere.
http::Response batch_move(http::Request& rq) {
    auto move = parse_batch_move(rq.json_object());
    auto& db = rq.db();
    long long moved = 0;
    for (auto id : move.ids) {
        if (!records::get(db, kWpsDocuments, id)) continue;
        records::update(db, kWpsDocuments, id, json{{"folder_id", move.folder_id}});
        ++moved;
    }
    return http::Response::json(json{{"moved", moved}});
}

// The suffix tells the kind of copy in the new number. A type not listed here is still given a
// suffix, made from its own name.
std::string duplicate_suffix(const std::string& target_type) {
    if (target_type == "rwt") return "RWT";
    if (target_type == "pwps") return "pWPS";
    if (target_type == "wps") return "Copy";
    return ascii_upper(target_type);
}

// Makes a new document from an existing one, as an RWT unless target_type says otherwise. The
// source may be of any type and is not changed, and the numbering counter is not advanced.
http::Response duplicate(http::Request& rq) {
    auto id = rq.path_int("wps_id");
    auto target_type = rq.query("target_type").value_or("rwt");
    auto& db = rq.db();
    auto src = load_or_404(db, id);

    // These are left out of the insert, so the copy does not take over the source's identity,
    // title, progress or author.
    static const std::vector<std::string> kNotCopied = {"id", "titel", "status", "created_at", "created_by",
                                                        "updated_at"};
    json values = json::object();
    for (const auto& c : kWpsDocuments.columns) {
        if (std::find(kNotCopied.begin(), kNotCopied.end(), c.name) != kNotCopied.end()) continue;
        values[c.name] = records::api_value(c, src.value(c.name, json()));
    }
    // Overrides the type copied by the loop, just as wps_nr is replaced below.
    values["document_type"] = target_type;
    // Only an RWT is linked to the document it was made from; for other targets the value copied
    // from the source stays.
    if (target_type == "rwt") values["source_pwps_id"] = id;

    // A source "W-7" copied as an RWT becomes "W-7-RWT"; if that is taken, "W-7-RWT1" is tried
    // next, then "W-7-RWT2".
    std::string base = text_of(src, "wps_nr") + "-" + duplicate_suffix(target_type);
    std::string nr = base;
    if (number_taken(db, nr)) {
        for (int i = 1; i <= 99; ++i) {
            nr = base + std::to_string(i);
            if (!number_taken(db, nr)) break;
        }
    }
    values["wps_nr"] = nr;
    auto new_id = records::insert(db, kWpsDocuments, values);
    return http::Response::json(read_by_id(db, new_id), 201);
}

http::Response read_one(http::Request& rq) { return http::Response::json(read_by_id(rq.db(), rq.path_int("wps_id"))); }

// The checks run before any write: status permission (403), number conflict (409), then the WPQR
// lock (409). What passes is reduced to the real differences, written, read back and logged.
http::Response update(http::Request& rq) {
    auto values = records::parse_wps_update(rq.json_object());
    auto id = rq.path_int("wps_id");
    auto& db = rq.db();
    auto row = load_or_404(db, id);
    json current = records::wps_read(row);

    if (values.contains("status")) {
        // The parsed value is brought to the API word, the form that current holds; otherwise an
        // unchanged status could look like a move and ask for a permission.
        auto target = records::wps_status_api_from_stored(values["status"]);
        if (target != current["status"].get<std::string>()) {
            std::string needed = records::permission_for_status(target);
            auto session = access::get_current_session(rq);
            // The role's permission list decides; administrators hold the wildcard there.
            if (!needed.empty() && session && !access::has_permission(session->permissions, needed))
                throw http::HttpError(403, "Missing permission: " + needed);
        }
    }

    if (values.contains("wps_nr")) {
        auto nr = values["wps_nr"].get<std::string>();
        // The stored number may be sent back and an empty one is accepted; any other is searched
        // for among the other documents.
        if (nr != text_of(row, "wps_nr") && !nr.empty() && number_taken(db, nr, id))
            throw http::HttpError(409, fmt::format("Document number '{}' already exists", nr));
    }

    auto type = text_of(row, "document_type");
    // Tested with the stored type and number, not the requested ones, so a request cannot escape
    // the lock by renaming the document. The lock covers the whole update, a pure status change
    // included.
    if (records::wps_locked_by_wpqr(db, type, text_of(row, "wps_nr")))
        throw http::HttpError(409, ascii_upper(type) + " is referenced by a WPQR and cannot be edited");

    // Only values that differ are written, so an unchanged record keeps its updated_at.
    json changed = json::object();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto& key = it.key();
        // The status is compared as an API word, because two spellings of the same status would
        // otherwise count as a change. A key that current lacks is treated as different and
        // written.
        bool same = key == "status" ? records::wps_status_api_from_stored(it.value()) == current["status"]
                                    : current.contains(key) && same_content(current[key], it.value());
        if (!same) changed[key] = it.value();
    }
    if (changed.empty()) return http::Response::json(current);

    // Both snapshots are built from the API form of the record, so the diff compares like with
    // like. A status among the differences decides which action is logged.
    auto before = access::snapshot_entity(kWpsDocuments, current);
    records::update(db, kWpsDocuments, id, changed);
    json after_read = read_by_id(db, id);
    auto diff = access::compute_diff(before, access::snapshot_entity(kWpsDocuments, after_read));
    if (!diff.empty())
        audit(rq, id, diff.contains("status") ? "status_change" : "update", text_of(after_read, "wps_nr"), diff);
    return http::Response::json(after_read);
}

http::Response remove(http::Request& rq) {
    auto id = rq.path_int("wps_id");
    auto& db = rq.db();
    auto row = load_or_404(db, id);
    auto type = text_of(row, "document_type");
    auto nr = text_of(row, "wps_nr");
    // Comes before the audit call, so a refused deletion is not logged as one.
    if (records::wps_locked_by_wpqr(db, type, nr)) {
        throw http::HttpError(409, type == "rwt" ? "RWT is referenced by a WPQR and cannot be deleted"
                                                 : "pWPS is referenced by a WPQR and cannot be deleted");
    }
    // The number was read from the row beforehand, which lets the entry keep its label once the
    // row is gone.
    audit(rq, id, "delete", nr);
    records::remove(db, kWpsDocuments, id);
    return http::Response::no_content();
}

}  // namespace

// Reading is open to any login, while changes ask for the matching documents.* permission.
// Duplicating needs documents.create, not documents.edit, since the source stays as it is.
void mount_wps(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/wps");
    // Fixed paths before the ones with an identifier.
    r.get("", Guard::login(), list);
    r.get("/check-nr", Guard::login(), check_nr);
    r.post("", Guard::permission_("documents.create"), create);
    r.patch("/batch-move", Guard::permission_("documents.edit"), batch_move);
    r.post("/{wps_id:int}/duplicate", Guard::permission_("documents.create"), duplicate);
    r.get("/{wps_id:int}", Guard::login(), read_one);
    r.put("/{wps_id:int}", Guard::permission_("documents.edit"), update);
    r.del("/{wps_id:int}", Guard::permission_("documents.delete"), remove);
}

}  // namespace tavrin::routers
