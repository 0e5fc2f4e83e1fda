// The one document road: every family's endpoints built from its description.
#include <algorithm>

#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/documents/family.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/validation.hpp"
#include "backend/records/record.hpp"
#include "backend/records/status_rules.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::documents {

using http::HttpError;
using http::Request;
using http::Response;

// ---- the description's defaults -------------------------------------------------------------

json DocumentFamily::api(const db::Row& row) const {
    // A family's own hook replaces the generic conversion entirely; it does not run on top of it.
    return hooks.api ? hooks.api(row) : records::to_api(*table, row);
}

json DocumentFamily::api(db::Row&& row) const {
    // For callers that are done with the row, such as the answer of create: its values can be
    // moved out instead of copied.
    return hooks.api ? hooks.api(std::move(row)) : records::to_api(*table, std::move(row));
}

// The form of a single record. Unlike api it has the session, so a hook can query further data;
// without a hook both forms are the same.
json DocumentFamily::read(db::Session& s, const db::Row& row) const {
    return hooks.read ? hooks.read(s, row) : api(row);
}

// Without a hook the stored text is the API text, and a null or any other non-text value reads as
// "".
std::string DocumentFamily::status_api(const json& stored) const {
    if (hooks.status_api) return hooks.status_api(stored);
    return stored.is_string() ? stored.get<std::string>() : std::string();
}

// A family that names no sortable columns can be sorted by every column of its table.
http::ListRules DocumentFamily::list_rules() const {
    http::ListRules rules;
    rules.max_page_size = max_page_size;
    rules.default_page_size = default_page_size;
    rules.sortable = sortable.empty() ? table->column_names() : sortable;
    return rules;
}

// Keeps the order of families(). The merged lists use the position in this result to settle equal
// sort keys, so reordering the descriptions changes the order of such rows.
std::vector<const DocumentFamily*> families_of(Group g) {
    std::vector<const DocumentFamily*> out;
    for (const auto* f : families())
        if (f->group == g) out.push_back(f);
    return out;
}

// A missing key, a null and a non-text value all give "", so callers need no check of their own.
std::string text_of(const json& row, const std::string& key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Changes a to z only and does not depend on the locale; the bytes of other UTF-8 characters stay
// as they are.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Folds the same letters as SQLite's built-in LOWER, which also handles ASCII only. The merged
// list's status filter compares the results of the two.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The common way to a single record: the endpoints that work on one id stop here with the family's
// own message when it does not exist.
db::Row load_or_404(db::Session& s, const DocumentFamily& f, long long id) {
    auto row = records::get(s, *f.table, id);
    if (!row) throw HttpError(404, f.not_found);
    return std::move(*row);
}

// Table and column are the description's constants, never outside input.
bool number_taken(db::Session& s, const DocumentFamily& f, const std::string& nr, std::optional<long long> exclude_id) {
    std::string sql = fmt::format("SELECT id FROM {} WHERE {} = ?", f.table->name, f.number);
    db::Params params{nr};
    // An update leaves its own record out of the search, otherwise a record would collide with
    // itself.
    if (exclude_id) {
        sql += " AND id != ?";
        params.push_back(*exclude_id);
    }
    return s.query_one(sql + " LIMIT 1", params).has_value();
}

// Builds the statements without running them. The request may be null, and then the family's own
// filters, which read from it, are left out.
PageQuery list_page_query(const DocumentFamily& f, const http::ListQuery& q, const http::Request* rq,
                          db::Session* session) {
    PageQuery out;
    auto& filter = out.filter;
    filter.folder(q, f.folder_root_is_zero);
    if (q.status) {
        // The hook turns the API's status word into the form the comparison expects. For families
        // that store upper case the column is lowered in the comparison, so the hook has to give
        // lower case there.
        if (f.hooks.list_status) filter.add(f.status_stored_upper ? "LOWER(status) = ?" : "status = ?",
                                            {f.hooks.list_status(*q.status)});
        else filter.add("status = ?", {*q.status});
    }
    if (rq && f.hooks.list_filters) f.hooks.list_filters(*rq, filter);
    filter.search(q, f.search, f.table->name, session);

    // The page's ids come from the sort column's index (a deferred join): only the page's wide
    // rows are read. The id settles ties, so pages never overlap.
    const auto& t = f.table->name;
    out.count_sql = filter.count_sql(t);
    out.ids_sql = fmt::format("SELECT id FROM {}{}{} LIMIT ? OFFSET ?", t, filter.where(), q.order_by_with_id());
    out.ids_params = filter.params;
    // The placeholders are filled by position: first those of the filter, then LIMIT, then OFFSET.
    // Swapping these two lines would swap page size and offset.
    out.ids_params.push_back(q.page_size);
    out.ids_params.push_back(q.offset());
    return out;
}

namespace {

// JSON values by content: key order inside objects does not make a change.
bool same_content(const json& a, const json& b) {
    // Parsing the text again into the standard json type sorts the object keys, so {"a":1,"b":2}
    // equals {"b":2,"a":1}. The order of array elements still counts as a difference.
    if (a.is_structured() || b.is_structured())
        return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
    return a == b;
}

void audit(Request& rq, const DocumentFamily& f, long long id, const std::string& action, const std::string& label,
           json changes = nullptr) {
    // A family without an audit kind keeps no audit trail, so callers need not check before
    // calling.
    if (f.audit_kind.empty()) return;
    auto session = access::get_current_session(rq);
    access::AuditEntry e;
    e.entity_type = f.audit_kind;
    e.entity_id = id;
    e.action = action;
    // The entry holds only a plain pointer; the local session above keeps the object alive until
    // log_audit has returned.
    e.session = session.get();
    e.changes = std::move(changes);
    e.entity_label = label;
    access::log_audit(rq.db(), e);
}

std::string require_query(const Request& rq, const std::string& name) {
    if (auto v = rq.query(name)) return *v;
    http::ValidationError errors;
    errors.add("missing", json::array({"query", name}), "Field required", nullptr);
    throw errors;
}

// {"ids": [int, ...] (required), "folder_id": int or null (default null)}
json parse_batch_move(const json& body) {
    // Errors are collected and thrown together at the end, so one answer names every bad field.
    http::ValidationError errors;
    json out = {{"ids", json::array()}, {"folder_id", nullptr}};
    auto ids = body.find("ids");
    if (ids == body.end()) {
        errors.add("missing", json::array({"body", "ids"}), "Field required", body);
    } else if (!ids->is_array()) {
        errors.add("list_type", json::array({"body", "ids"}), "Input should be a valid list", *ids);
    } else {
        // Each element is checked on its own and an error carries its position: in [1, "x", 3] the
        // second is reported under body, ids, 1.
        for (size_t i = 0; i < ids->size(); ++i)
            if (auto v = http::coerce((*ids)[i], db::Kind::Int, json::array({"body", "ids", i}), errors))
                out["ids"].push_back(*v);
    }
    // A missing folder_id and an explicit null mean the same: out keeps its null, and the
    // documents are moved out of their folder.
    if (auto f = body.find("folder_id"); f != body.end() && !f->is_null()) {
        if (auto v = http::coerce(*f, db::Kind::Int, json::array({"body", "folder_id"}), errors)) out["folder_id"] = *v;
    }
    if (!errors.empty()) throw errors;
    return out;
}

http::BodySchema create_body(const DocumentFamily& f) {
    if (f.hooks.parse_create) return {f.hooks.parse_create};
    // The parser keeps the table pointer and is called for each request, so the description's
    // table must live as long as the router.
    const auto* t = f.table;
    return {[t](json body) { return records::parse_body(*t, std::move(body), records::Mode::Create); }};
}

http::BodySchema update_body(const DocumentFamily& f) {
    if (f.hooks.parse_update) return {f.hooks.parse_update};
    const auto* t = f.table;
    return {[t](json body) { return records::parse_body(*t, std::move(body), records::Mode::Update); }};
}

// ---- endpoints ------------------------------------------------------------------------------

Response list(const DocumentFamily& f, Request& rq) {
    // Sorting is limited to the names from list_rules, which matters because the sort column
    // becomes part of the SQL text.
    auto q = http::ListQuery::read(rq, f.list_rules());
    auto page = list_page_query(f, q, &rq, &rq.db());
    auto& db = rq.db();
    auto total = db.query_one(page.count_sql, page.filter.params);
    const auto& columns = f.list_columns.empty() ? f.table->column_names() : f.list_columns;
    // The inner query picks and orders the page's ids, but IN does not carry that order over, so
    // the outer query has to sort again. Its parameters all belong to the inner query.
    auto rows = db.query(fmt::format("SELECT {} FROM {} WHERE id IN ({}){}", fmt::join(columns, ", "), f.table->name,
                                     page.ids_sql, q.order_by_with_id()),
                         page.ids_params);
    json items = json::array();
    for (const auto& r : rows) items.push_back(f.hooks.list_item ? f.hooks.list_item(r) : records::to_api(*f.table, r, columns));
    // Marks get the whole page at once, so a hook can look up its data in one go and not once per
    // item.
    if (f.hooks.mark_page) f.hooks.mark_page(db, items);
    return Response::json(json{{"items", std::move(items)},
                               {"total", total ? total->value("n", 0) : 0},
                               {"page", q.page},
                               {"page_size", q.page_size}});
}

Response check_nr(const DocumentFamily& f, Request& rq) {
    auto nr = require_query(rq, "nr");
    auto exclude = rq.query_int("exclude_id");
    auto& db = rq.db();
    // This kind of check answers yes or no only; the other kind goes on to list the ids of all
    // records with that number.
    if (f.check_nr == NumberCheck::Exists) return Response::json(json{{"exists", number_taken(db, f, nr, exclude)}});
    std::string sql = fmt::format("SELECT id FROM {} WHERE {} = ?", f.table->name, f.number);
    db::Params params{nr};
    if (exclude) {
        sql += " AND id != ?";
        params.push_back(*exclude);
    }
    json ids = json::array();
    for (const auto& r : db.query(sql + " ORDER BY id", params)) ids.push_back(r["id"]);
    return Response::json(json{{"exists", !ids.empty()}, {"existing_ids", std::move(ids)}});
}

void refuse_taken_number(db::Session& db, const DocumentFamily& f, const std::string& nr,
                         std::optional<long long> exclude = std::nullopt) {
    // An empty message in the description means the family accepts duplicate numbers, and a record
    // without a number is not compared with others. The message is a format string whose
    // placeholder receives the number.
    if (!f.number_taken.empty() && !nr.empty() && number_taken(db, f, nr, exclude))
        throw HttpError(409, fmt::format(fmt::runtime(f.number_taken), nr));
}

Response create(const DocumentFamily& f, Request& rq) {
    // Creates queue for one writer: what needs no database (filling values, building the insert
    // and the audit entry, and below, the answer) happens outside the write lock.
    json values = rq.take_input();
    auto nr = text_of(values, f.number);
    // Has to run before the insert is prepared, so that the values it fills in are written too.
    if (f.hooks.before_create) f.hooks.before_create(rq, values);
    // The insert is built from the values as they are now; a change made to them later, for
    // instance in check_create, would not reach the database.
    auto insert = records::prepare_insert(*f.table, values);
    std::optional<access::PreparedAudit> entry;
    if (!f.audit_kind.empty()) {
        auto session = access::get_current_session(rq);
        access::AuditEntry e;
        e.entity_type = f.audit_kind;
        e.action = "create";
        e.session = session.get();
        e.entity_label = nr;
        // The new id is not known yet; log_audit receives it below, once the insert has run.
        entry = access::prepare_audit(e);
    }

    const std::string read_back = f.hooks.read ? std::string() : records::select_by_id(*f.table);

    auto& db = rq.db();
    // Both checks come before the insert, so a refused create writes no record, moves no counter
    // and leaves no audit entry.
    refuse_taken_number(db, f, nr);
    if (f.hooks.check_create) f.hooks.check_create(db, values);
    auto id = records::run_insert(db, insert);
    // The counter advances in the create's own transaction: with it or not at all. Its file
    // follows once the create is committed, without holding back the answer.
    if (f.numbering) {
        settings::advance_counter(db, *f.numbering);
        // The family is copied into the callback, which runs when this function has long returned.
        rq.after_commit([family = *f.numbering] { settings::follow_numbering_file(family); });
    }
    if (entry) access::log_audit(db, *entry, id);
    // A read hook may query the database, so its answer is built here, while the session is in
    // use, and not after the commit.
    if (f.hooks.read) return Response::json(f.read(db, load_or_404(db, f, id)), 201);
    // The stored row is the record as it will be read: copied now, it is made a Row and its API
    // form after the commit, from the values themselves where the stored text reads back as them.
    auto stored = records::get_copy(db, read_back, id);
    if (!stored) throw HttpError(404, f.not_found);
    // The callback owns the stored copy, the insert and the values, but refers to f, so the
    // description must outlive the request. It is mutable because the row is moved out at the end.
    return Response::after_commit(201, [&f, stored = std::move(*stored), insert = std::move(insert),
                                        values = std::move(values)]() mutable {
        auto row = stored.to_row();
        records::adopt_written_values(insert, *f.table, row, values);
        return f.api(std::move(row));
    });
}

Response read_one(const DocumentFamily& f, Request& rq) {
    auto& db = rq.db();
    return Response::json(f.read(db, load_or_404(db, f, rq.path_int(f.id_param))));
}

// A change of status to "reviewed" or "approved" needs that permission in the session's list
// (wildcards included); administrators hold the wildcard there, so there is no bypass.
void check_status_permission(const DocumentFamily& f, Request& rq, const db::Row& row, const json& values) {
    // An update that does not mention the status needs no more than the edit permission of the
    // route.
    if (!values.contains("status")) return;
    // Status words count however they are written (" Approved" is "approved").
    auto target = records::status_word(f.status_api(values["status"]));
    // Sending the present status again is no change: an editor can save an approved record with
    // its status in the body without holding the approve permission.
    if (target == records::status_word(f.status_api(row.value("status", json())))) return;
    // One branch is a temporary, so the whole expression yields a copy; binding it to a const
    // reference keeps that copy alive to the end of the function.
    const std::string& needed = target == "reviewed"   ? f.permissions.review
                                : target == "approved" ? f.permissions.approve
                                                       : std::string();
    if (needed.empty()) return;
    auto session = access::get_current_session(rq);
    if (session && !access::has_permission(session->permissions, needed))
        throw HttpError(403, "Missing permission: " + needed);
}

void check_renumber(const DocumentFamily& f, db::Session& db, const db::Row& row, const json& values, long long id) {
    if (!values.contains(f.number) || !values[f.number].is_string()) return;
    auto nr = values[f.number].get<std::string>();
    // Only a number that really changes is checked. A record that already shares its number with
    // another can still be saved as long as the number stays the same.
    if (nr != text_of(row, f.number)) refuse_taken_number(db, f, nr, id);
}

Response update(const DocumentFamily& f, Request& rq) {
    const json& values = rq.input();
    auto id = rq.path_int(f.id_param);
    auto& db = rq.db();
    auto row = load_or_404(db, f, id);

    // When an update breaks both rules, this flag decides which error the client sees: 409 for the
    // taken number or 403 for the missing permission.
    if (f.number_check_first) check_renumber(f, db, row, values, id);
    check_status_permission(f, rq, row, values);
    if (!f.number_check_first) check_renumber(f, db, row, values, id);
    if (f.hooks.check_update) f.hooks.check_update(db, row);
    // A frozen record is answered as it stands and nothing is written. The checks above have
    // already run, so a forbidden change is still refused with its error.
    if (f.hooks.frozen && f.hooks.frozen(row, values)) return Response::json(f.read(db, row));

    // Compared in API form, because that is the form in which the input values arrive.
    json current = f.api(row);
    json changed = json::object();
    if (f.write_unchanged) {
        changed = values;
    } else {
        // Only values that differ are written, so an unchanged record keeps its updated_at.
        for (auto it = values.begin(); it != values.end(); ++it) {
            const auto& key = it.key();
            // The status is compared through status_api, so a stored "DRAFT" and a sent "draft"
            // can count as equal where the family maps them to one word. A key the record's API
            // form does not show counts as changed.
            bool same = key == "status" ? f.status_api(it.value()) == f.status_api(row.value("status", json()))
                                        : current.contains(key) && same_content(current[key], it.value());
            if (!same) changed[key] = it.value();
        }
        // With nothing to write there is no audit entry either; the client gets the record as
        // loaded.
        if (changed.empty()) return Response::json(f.read(db, row));
    }

    records::update(db, *f.table, id, changed);
    // Read again, so that the answer and the audit diff show what the database holds now and not
    // what was sent.
    auto after = load_or_404(db, f, id);
    if (!f.audit_kind.empty()) {
        auto diff = access::compute_diff(access::snapshot_entity(*f.table, current),
                                         access::snapshot_entity(*f.table, f.api(after)));
        // A status change gives the entry its name even when other fields changed with it. An
        // empty diff, possible with write_unchanged, leaves no entry.
        if (!diff.empty())
            audit(rq, f, id, diff.contains("status") ? "status_change" : "update", text_of(after, f.number), diff);
    }
    return Response::json(f.read(db, after));
}

Response batch_move(const DocumentFamily& f, Request& rq) {
    // parse_batch_move has already checked the body, so each id is an integer and folder_id is an
    // integer or null.
    const json& move = rq.input();
    auto& db = rq.db();
    long long moved = 0;
    for (const auto& id : move["ids"]) {
        // Unknown ids are passed over without an error: for [4, 99, 5] with no record 99 the
        // answer is moved = 2.
        if (!records::get(db, *f.table, id.get<long long>())) continue;
        records::update(db, *f.table, id.get<long long>(), json{{"folder_id", move["folder_id"]}});
        ++moved;
    }
    return Response::json(json{{"moved", moved}});
}

Response duplicate(const DocumentFamily& f, Request& rq) {
    auto id = rq.path_int(f.id_param);
    auto& db = rq.db();
    auto src = load_or_404(db, f, id);
    json values = json::object();
    for (const auto& c : f.table->columns) {
        if (std::find(f.not_copied.begin(), f.not_copied.end(), c.name) != f.not_copied.end()) continue;
        // Values are converted to API form because records::insert is also given API values
        // elsewhere in the road, as in create.
        values[c.name] = records::api_value(c, src.value(c.name, json()));
    }
    // The hook may adjust the copied values and decides what is appended to the number; without
    // one it is "-Copy".
    std::string suffix = f.hooks.prepare_copy ? f.hooks.prepare_copy(rq, src, values) : "-Copy";

    // The first free of base, base1 .. base99; when all are taken, base99 although it exists.
    std::string base = text_of(src, f.number) + suffix;
    // A copy of "W-1" becomes "W-1-Copy"; if that exists "W-1-Copy1" is tried next, then
    // "W-1-Copy2".
    std::string nr = base;
    if (number_taken(db, f, nr)) {
        for (int i = 1; i <= 99; ++i) {
            nr = base + std::to_string(i);
            if (!number_taken(db, f, nr)) break;
        }
    }
    // Set last, so it replaces the source's number that the column loop may have copied.
    values[f.number] = nr;
    auto new_id = records::insert(db, *f.table, values);  // status: the column default, "draft"
    if (f.audit_duplicate) audit(rq, f, new_id, "create", nr);
    return Response::json(f.read(db, load_or_404(db, f, new_id)), 201);
}

Response remove(const DocumentFamily& f, Request& rq) {
    auto id = rq.path_int(f.id_param);
    auto& db = rq.db();
    auto row = load_or_404(db, f, id);
    // Runs while the record still exists, so a hook can refuse the deletion by throwing, before
    // anything is logged or removed.
    if (f.hooks.before_delete) f.hooks.before_delete(rq, row);
    audit(rq, f, id, "delete", text_of(row, f.number));
    records::remove(db, *f.table, id);
    return Response::no_content();
}

}  // namespace

// Each handler keeps a reference to f, so the description has to live as long as the router. The
// optional routes exist only where the description asks for them.
void mount_family(http::Router& router, const DocumentFamily& f) {
    using http::Guard;
    auto r = router.scope(f.prefix);
    const std::string one = "/{" + f.id_param + ":int}";
    const auto& p = f.permissions;
    // Turns an endpoint that takes a description into a plain request handler. The function
    // pointer is captured by value, since fn is gone when bind returns.
    auto bind = [&f](Response (*fn)(const DocumentFamily&, Request&)) {
        return [&f, fn](Request& rq) { return fn(f, rq); };
    };
    // Fixed paths before the ones with an identifier.
    r.get("", Guard::login(), bind(list));
    if (f.check_nr != NumberCheck::None) r.get("/check-nr", Guard::login(), bind(check_nr));
    r.post("", Guard::permission_(p.create), create_body(f), bind(create));
    if (f.batch_move) r.patch("/batch-move", Guard::permission_(p.edit), http::BodySchema{parse_batch_move}, bind(batch_move));
    if (f.duplicate) r.post(one + "/duplicate", Guard::permission_(p.create), bind(duplicate));
    r.get(one, Guard::login(), bind(read_one));
    r.put(one, Guard::permission_(p.edit), update_body(f), bind(update));
    r.del(one, Guard::permission_(p.remove), bind(remove));
    // Comes last and receives the same scope, so a family's own routes lie under its prefix, after
    // the common ones.
    if (f.hooks.extra_routes) f.hooks.extra_routes(r);
}

}  // namespace tavrin::documents
