// /api/welders: the welder register with its photos (welder_photos/<id>.png) and attached documents
// (welder_documents/<id>/<generated name>).
#include "backend/routers/welders.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "backend/records/welders.hpp"
#include "backend/core/text.hpp"
#include "backend/http/list_query.hpp"
#include "backend/storage/files.hpp"
#include "backend/storage/images.hpp"

namespace tavrin::routers {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using http::HttpError;
using http::Request;
using http::Response;
using records::kWelders;

namespace {

// The columns that list() hands to the filter for matching the search term.
const std::vector<std::string> kSearchColumns = {"name", "welder_number", "personnel_id", "employer_name"};

// Throws instead of returning an empty result, so callers use the row without a test. Handlers
// also call it after a write to answer with the stored state.
db::Row welder_or_404(db::Session& s, long long id) {
    auto row = records::get_welder(s, id);
    if (!row) throw HttpError(404, "Welder not found");
    return *row;
}

std::string name_of(const db::Row& row) { return records::text_of(row, "name"); }

// `changes` stays null for create and delete; only update() passes a diff.
void audit(Request& rq, long long id, const std::string& action, const std::string& label, json changes = nullptr) {
    records::audit_entry(rq, "welder", id, action, label, std::move(changes));
}

// Local time of an upload: ISO 8601 without offset, microseconds left out when they are zero.
std::string local_timestamp() {
    // The instant is split into whole seconds and a remainder in microseconds: 345 microseconds
    // past the second give ".000345", and a remainder of zero adds nothing.
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    // localtime_r fills the local `tm`, whereas std::localtime would return a buffer shared
    // between threads.
    localtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros) out += fmt::format(".{:06}", micros);
    return out;
}

// A missing column, null or anything else that is not a list becomes an empty array, so callers
// can loop over the result or append to it without a check.
json documents_of(const db::Row& row) {
    json docs = records::api_value(*kWelders.column("documents"), row.value("documents", json()));
    return docs.is_array() ? docs : json::array();
}

// Both branches below have to fill `total` and `rows` under the same filter and in the same order,
// updated_at descending and then id descending, so that paging behaves alike with and without a
// search.
Response list(Request& rq) {
    static const http::ListRules rules{20, 100, {"updated_at"}, "updated_at"};
    auto paging = http::ListQuery::read(rq, rules);
    http::SqlFilter f;
    if (auto active = rq.query_bool("is_active")) f.add("is_active = ?", {*active ? 1 : 0});
    f.search(paging, kSearchColumns);
    auto& db = rq.db();
    const std::string columns = fmt::format("{}", fmt::join(records::welder_list_columns(), ", "));
    long long total = 0;
    std::vector<db::Row> rows;
    if (paging.search.empty()) {
        auto n = db.query_one("SELECT count(*) AS n FROM welders" + f.where(), f.params);
        total = n ? n->value("n", 0LL) : 0;
        // The count query needs the filter's parameters alone, so the paging values go into a
        // copy. They follow the filter's values, page size before offset, because LIMIT and OFFSET
        // are the last placeholders in the statement.
        db::Params params = f.params;
        params.push_back(paging.page_size);
        params.push_back(paging.offset());
        rows = db.query(fmt::format("SELECT {} FROM welders{} ORDER BY updated_at DESC, id DESC LIMIT ? OFFSET ?",
                                    columns, f.where()),
                        params);
    } else {
        // A search reads the table once, in storage order: the matches give the total, sorted here
        // they give the page, and only the page's rows are fetched.
        auto ids = db.query("SELECT id, updated_at FROM welders" + f.where(), f.params);
        // Repeats the ORDER BY of the other branch, newest first. The id settles equal timestamps;
        // without it, rows with the same updated_at could move between pages from one request to
        // the next.
        std::sort(ids.begin(), ids.end(), [](const db::Row& a, const db::Row& b) {
            const auto& ua = a["updated_at"];
            const auto& ub = b["updated_at"];
            if (ua != ub) return ub < ua;
            return b["id"] < a["id"];
        });
        total = static_cast<long long>(ids.size());
        db::Params page_ids;
        // Takes one page of the sorted matches: with offset 40, page size 20 and 45 matches it
        // picks indexes 40 to 44. An offset at or past the total picks none, which leaves `rows`
        // empty while `total` still counts the matches.
        for (long long i = paging.offset(); i < total && i - paging.offset() < paging.page_size; ++i)
            page_ids.push_back(ids[static_cast<size_t>(i)]["id"]);
        if (!page_ids.empty()) {
            // Builds the placeholder list: three ids give five commas, and positions 0, 2 and 4
            // become '?', so the result is "?,?,?". The test for an empty page has to come first,
            // since 0 * 2 - 1 would wrap around in size_t.
            std::string marks(page_ids.size() * 2 - 1, ',');
            for (size_t i = 0; i < page_ids.size(); ++i) marks[i * 2] = '?';
            // IN does not return rows in the order of its list, so the sort is stated again for
            // the fetched page.
            rows = db.query(fmt::format("SELECT {} FROM welders WHERE id IN ({}) ORDER BY updated_at DESC, id DESC",
                                        columns, marks),
                            page_ids);
        }
    }
    json items = json::array();
    for (const auto& r : rows) items.push_back(records::welder_list_item(r));
    return Response::json(json{{"items", std::move(items)},
                               {"total", total},
                               {"page", paging.page},
                               {"page_size", paging.page_size}});
}

Response create(Request& rq) {
    auto values = records::parse_body(kWelders, rq.json_object(), records::Mode::Create);
    auto& db = rq.db();
    // The insert comes first because the audit entry needs the new id.
    auto id = records::insert(db, kWelders, values);
    audit(rq, id, "create", values["name"].get<std::string>());
    return Response::json(records::_enrich_photo(welder_or_404(db, id)), 201);
}

Response read_one(Request& rq) { return Response::json(records::_enrich_photo(welder_or_404(rq.db(), rq.path_int("welder_id")))); }

Response update(Request& rq) {
    auto values = records::parse_body(kWelders, rq.json_object(), records::Mode::Update);
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    auto row = welder_or_404(db, id);
    // Has to be taken before the write. The diff compares two stored states and not the request
    // body, and an audit entry is written only when they differ.
    auto before = access::snapshot_entity(kWelders, records::to_api(kWelders, row));
    // A body that yields no values skips the write, yet the request is still answered with the
    // current record.
    if (!values.empty()) records::update(db, kWelders, id, values);
    auto after = welder_or_404(db, id);
    auto diff = access::compute_diff(before, access::snapshot_entity(kWelders, records::to_api(kWelders, after)));
    if (!diff.empty()) audit(rq, id, "update", name_of(after), diff);
    return Response::json(records::_enrich_photo(after));
}

Response remove(Request& rq) {
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    auto row = welder_or_404(db, id);
    // The label comes from the row loaded above, as the name can no longer be read once the record
    // is gone.
    audit(rq, id, "delete", name_of(row));
    // The files go once the deletion is committed: a failed commit keeps the record and its files.
    if (auto photo = records::data_file(row.value("photo_path", json()))) storage::remove_on_commit(rq, *photo);
    storage::remove_on_commit(rq, records::welder_doc_dir(id));
    // The welder's qualifications are deleted before the welder itself, so no row is left pointing
    // at a missing record.
    db.execute("DELETE FROM welder_qualifications WHERE welder_id = ?", {id});
    records::remove(db, kWelders, id);
    return Response::no_content();
}

Response upload_photo(Request& rq) {
    const auto& file = rq.require_file("file");
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    // Called only for its 404; the row itself is not needed here.
    welder_or_404(db, id);
    static const storage::ImageLimits limits{records::MAX_PHOTO_SIZE, "Photo file too large (max 5 MB)",
                                             "Unsupported image format"};
    std::string png = storage::convert_to_png(file.content, limits);
    auto rel = records::welder_photo_relpath(id);
    // The path depends on the id alone, so a new photo takes the place of the earlier one. The
    // column stores it relative to data_dir(), and the full path is put together only for the file
    // operation.
    storage::replace_on_commit(rq, paths::data_dir() / rel, png);
    records::update(db, kWelders, id, json{{"photo_path", rel}});
    // The new file is moved into place after the commit; the answer shows it already.
    json out = records::_enrich_photo(welder_or_404(db, id));
    // Set from the converted bytes in memory, over whatever _enrich_photo supplied, because the
    // new file is not yet at its final path.
    out["photo_data"] = "data:image/png;base64," + core::base64_encode(png);
    return Response::json(out);
}

Response delete_photo(Request& rq) {
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    auto row = welder_or_404(db, id);
    auto stored = row.value("photo_path", json());
    // Without a stored photo nothing is written and the answer is the same kind of record, so
    // repeating the request does no harm.
    if (!stored.is_null()) {
        // The column is cleared even when data_file yields no path; only the removal of the file
        // depends on it.
        if (auto photo = records::data_file(stored)) storage::remove_on_commit(rq, *photo);
        records::update(db, kWelders, id, json{{"photo_path", nullptr}});
        row = welder_or_404(db, id);
    }
    json out = records::_enrich_photo(row);
    // The file stays on disk until the commit, so the answer states the missing photo explicitly.
    out["photo_data"] = nullptr;
    return Response::json(out);
}

// The welder's documents are read and written inside the request's write transaction, so two
// uploads at the same time both end up in the list.
Response upload_document(Request& rq) {
    const auto& file = rq.require_file("file");
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    auto row = welder_or_404(db, id);
    // Comes before store_new, so that an oversized document is turned away before it is stored.
    storage::check_size(file, records::MAX_DOC_SIZE, "Document file too large (max 10 MB)");
    auto name = storage::store_new(rq, records::welder_doc_dir(id), file);
    json docs = documents_of(row);
    // The id is the first 12 characters of the generated file name, and download and delete find
    // the entry by it. The uploaded name is kept separately for the download and falls back to the
    // generated one when it is empty.
    docs.push_back(json{{"id", name.substr(0, 12)},
                        {"filename", name},
                        {"original_name", file.filename.empty() ? name : file.filename},
                        {"size", static_cast<long long>(file.size())},
                        {"uploaded_at", local_timestamp()}});
    records::update(db, kWelders, id, json{{"documents", docs}});
    return Response::json(records::_enrich_photo(welder_or_404(db, id)));
}

// Returns the first entry with this id. Entries that are not objects are passed over, and one
// without an id yields null, which equals no text.
json document_or_404(const db::Row& row, const std::string& doc_id) {
    for (const auto& d : documents_of(row))
        if (d.is_object() && d.value("id", json()) == doc_id) return d;
    throw HttpError(404, "Document not found");
}

Response download_document(Request& rq) {
    auto id = rq.path_int("welder_id");
    auto row = welder_or_404(rq.db(), id);
    auto doc = document_or_404(row, rq.path_str("doc_id"));
    // The stored file name is resolved against the welder's own directory, and confined() may
    // yield no path. That case and a file that cannot be read end in the same 404 below.
    auto path = storage::confined(records::welder_doc_dir(id), doc.value("filename", std::string()));
    auto bytes = path ? storage::read_whole(*path) : std::nullopt;
    if (!bytes) throw HttpError(404, "Document file not found on disk");
    // Read as plain JSON, so a null or missing original name does not throw; the download is then
    // offered under the generated file name.
    auto name = doc.value("original_name", json());
    return storage::file_response(std::move(*bytes), "application/octet-stream", "attachment",
                                  name.is_string() ? name.get<std::string>() : doc.value("filename", std::string()),
                                  storage::PlainNames::Ascii);
}

Response delete_document(Request& rq) {
    auto id = rq.path_int("welder_id");
    auto& db = rq.db();
    auto row = welder_or_404(db, id);
    auto doc_id = rq.path_str("doc_id");
    // Throws before anything is changed, so an unknown id leaves the list and the files as they
    // were.
    auto doc = document_or_404(row, doc_id);
    // The list is rebuilt without the entries that carry this id; entries that are not objects are
    // kept as they are.
    json kept = json::array();
    for (const auto& d : documents_of(row))
        if (!(d.is_object() && d.value("id", json()) == doc_id)) kept.push_back(d);
    records::update(db, kWelders, id, json{{"documents", kept}});
    // The list entry goes even if no path results. The file is removed only on commit, so a failed
    // commit keeps both the entry and its file.
    if (auto path = storage::confined(records::welder_doc_dir(id), doc.value("filename", std::string())))
        storage::remove_on_commit(rq, *path);
    return Response::json(records::_enrich_photo(welder_or_404(db, id)));
}

}  // namespace

// Reading needs only a login, while each change needs a welders permission; photos and documents
// count as edits. The two upload routes declare the same size constants that their handlers check
// against.
void mount_welders(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/welders");
    r.get("", Guard::login(), list);
    r.post("", Guard::permission_("welders.create"), create);
    r.get("/{welder_id:int}", Guard::login(), read_one);
    r.put("/{welder_id:int}", Guard::permission_("welders.edit"), update);
    r.del("/{welder_id:int}", Guard::permission_("welders.delete"), remove);
    r.post("/{welder_id:int}/photo", Guard::permission_("welders.edit"), http::Upload{records::MAX_PHOTO_SIZE}, upload_photo);
    r.del("/{welder_id:int}/photo", Guard::permission_("welders.edit"), delete_photo);
    r.post("/{welder_id:int}/documents", Guard::permission_("welders.edit"), http::Upload{records::MAX_DOC_SIZE, true},
           upload_document);
    r.get("/{welder_id:int}/documents/{doc_id}", Guard::login(), download_document);
    r.del("/{welder_id:int}/documents/{doc_id}", Guard::permission_("welders.edit"), delete_document);
}

}  // namespace tavrin::routers
