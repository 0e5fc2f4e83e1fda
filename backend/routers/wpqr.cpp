// /api/wpqr: the EN ISO WPQR records and their attachments in DATA_DIR/wpqr_documents/<id>/.
#include "backend/routers/wpqr.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "backend/records/status_rules.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/routers/wps_common.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::routers {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using records::kWpqr;
using records::kWpqrDocuments;
using namespace detail;

namespace {

// 20 * 1024 * 1024 = 20971520. upload() refuses a file only when it is larger, so one of exactly
// this size is still accepted.
constexpr size_t kMaxAttachmentBytes = 20971520;  // 20 MiB

const std::vector<std::string> kSearchColumns = {"wpqr_nr", "standard", "manufacturer"};
const std::vector<std::string> kSortable = {"status",     "wpqr_nr",    "revision",    "standard",
                                            "created_at", "updated_at", "manufacturer"};

// Turns a missing row into a 404, so callers can use the result without testing it. update,
// duplicate, remove and upload call it before they write anything.
db::Row load_or_404(db::Session& s, long long id) {
    auto row = records::get(s, kWpqr, id);
    if (!row) throw http::HttpError(404, "WPQR not found");
    return *row;
}

json read_by_id(db::Session& s, long long id) { return records::wpqr_read(s, load_or_404(s, id)); }

// The call is qualified with detail:: because an unqualified one would find this wrapper, which
// hides the five-argument helper of the same name.
bool number_taken(db::Session& s, const std::string& nr, std::optional<long long> exclude_id = std::nullopt) {
    return detail::number_taken(s, "wpqr", "wpqr_nr", nr, exclude_id);
}

// changes stays null for a creation, a copy or a deletion; update() passes its field diff.
void audit(http::Request& rq, long long id, const std::string& action, const std::string& label,
           json changes = nullptr) {
    detail::audit_document(rq, "wpqr", id, action, label, std::move(changes));
}

// The count and the page query share one Filter, so total describes the same set the page is cut
// from. An empty status parameter is ignored like an absent one.
http::Response list(http::Request& rq) {
    auto paging = read_paging(rq);
    Filter f;
    filter_folder(rq, f);
    if (auto status = rq.query("status"); status && !status->empty()) f.add("status = ?", {*status});
    filter_search(rq, kSearchColumns, f);
    auto& db = rq.db();
    auto total = db.query_one("SELECT count(*) AS n FROM wpqr" + f.where(), f.params);
    // Placeholders bind by position: those of the WHERE clause come first in the text, so the page
    // size and then the offset have to be appended behind the filter's values.
    db::Params params = f.params;
    params.push_back(paging.page_size);
    params.push_back(paging.offset());
    auto rows = db.query(fmt::format("SELECT {} FROM wpqr{}{} LIMIT ? OFFSET ?",
                                     fmt::join(records::wpqr_list_columns(), ", "), f.where(), order_by(rq, kSortable)),
                         params);
    json items = json::array();
    for (const auto& r : rows) items.push_back(records::wpqr_list_item(r));
    return http::Response::json(json{{"items", std::move(items)},
                                     {"total", total ? total->value("n", 0) : 0},
                                     {"page", paging.page},
                                     {"page_size", paging.page_size}});
}

// Ids without a row are skipped rather than failing the request, and moved counts the rows found:
// ids 1, 2 and 99 with no row 99 give 2. A record already in the target folder is counted too. The
// approval freeze in update() does not apply here, so approved records can change folder.
http::Response batch_move(http::Request& rq) {
    auto move = parse_batch_move(rq.json_object());
    auto& db = rq.db();
    long long moved = 0;
    for (auto id : move.ids) {
        if (!records::get(db, kWpqr, id)) continue;
        records::update(db, kWpqr, id, json{{"folder_id", move.folder_id}});
        ++moved;
    }
    return http::Response::json(json{{"moved", moved}});
}

// An edit form can pass its own record as exclude_id, so that its unchanged number is not reported
// as taken.
http::Response check_nr(http::Request& rq) {
    auto nr = require_query(rq, "nr");
    auto exclude = rq.query_int("exclude_id");
    return http::Response::json(json{{"exists", number_taken(rq.db(), nr, exclude)}});
}

http::Response create(http::Request& rq) {
    auto values = records::parse_wpqr_create(rq.json_object());
    auto& db = rq.db();
    auto nr = values["wpqr_nr"].get<std::string>();
    // An empty number skips the check, so several records may exist without one.
    if (!nr.empty() && number_taken(db, nr))
        throw http::HttpError(409, fmt::format("WPQR number '{}' already exists", nr));
    auto id = records::insert(db, kWpqr, values);
    audit(rq, id, "create", nr);
    // Read back from the database so that the answer also shows values filled in there, such as
    // the id and column defaults.
    auto out = read_by_id(db, id);
    // The counter moves only after the commit, so a creation that is rolled back uses up no
    // number. It moves whatever number the client sent, even an empty one.
    rq.after_commit([] { settings::increment_wpqr_counter(); });
    return http::Response::json(out, 201);
}

http::Response read_one(http::Request& rq) {
    return http::Response::json(read_by_id(rq.db(), rq.path_int("wpqr_id")));
}

// Works in a fixed order: number conflict (409), status permission (403), the approval freeze,
// then the comparison with the stored values. Nothing is written before these steps are done, so a
// refused request leaves the row untouched.
http::Response update(http::Request& rq) {
    auto values = records::parse_wpqr_update(rq.json_object());
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto row = load_or_404(db, id);
    json current = records::to_api(kWpqr, row);
    auto stored_status = text_of(row, "status");

    // Sending back the stored number is not a conflict, and clearing it is allowed. For any other
    // number the record's own id is excluded from the search.
    if (values.contains("wpqr_nr")) {
        auto nr = values["wpqr_nr"].get<std::string>();
        if (nr != text_of(row, "wpqr_nr") && !nr.empty() && number_taken(db, nr, id))
            throw http::HttpError(409, fmt::format("WPQR number '{}' already exists", nr));
    }

    if (values.contains("status")) {
        auto target = values["status"].get<std::string>();
        // Clients may send the whole record back, so the permission is looked up only when the
        // status really moves. Repeating the stored status needs no more than the route's own
        // guard.
        if (!records::status_word(target).empty() && !records::same_status(target, stored_status)) {
            std::string needed = records::permission_for_status(target);
            auto session = access::get_current_session(rq);
            if (!needed.empty() && session && !access::has_permission(session->permissions, needed))
                throw http::HttpError(403, "Missing permission: " + needed);
        }
    }

    // An approved record is frozen until a request moves it to another status.
    auto new_status = values.contains("status") ? values["status"].get<std::string>() : stored_status;
    // Edits to a record that stays approved are dropped without an error: the answer is the stored
    // record. A request that also moves the status, say to draft with a new manufacturer, passes
    // this line and has both fields written.
    if (records::same_status(stored_status, "approved") && records::same_status(new_status, "approved")) return http::Response::json(read_by_id(db, id));

    // Only values that differ from the stored ones are kept. If none remain, the handler returns
    // before the update and the audit entry.
    json changed = json::object();
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!current.contains(it.key()) || !same_content(current[it.key()], it.value())) changed[it.key()] = it.value();
    if (changed.empty()) return http::Response::json(read_by_id(db, id));

    // The before image must be taken ahead of the write. The after image comes from a fresh read,
    // so the diff shows what the database holds and not what the client sent.
    auto before = access::snapshot_entity(kWpqr, current);
    records::update(db, kWpqr, id, changed);
    auto after_row = load_or_404(db, id);
    auto diff = access::compute_diff(before, access::snapshot_entity(kWpqr, records::to_api(kWpqr, after_row)));
    if (!diff.empty())
        audit(rq, id, diff.contains("status") ? "status_change" : "update", text_of(after_row, "wpqr_nr"), diff);
    return http::Response::json(records::wpqr_read(db, after_row));
}

// Copies the columns of the WPQR row only; its attachments stay with the source. Unlike create(),
// it does not advance the numbering counter.
http::Response duplicate(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto src = load_or_404(db, id);
    json values = json::object();
    // Going through the column table means that a newly added column is copied without a change
    // here. A column absent from the row is passed on as null. The copied wpqr_nr is replaced
    // further down.
    for (const auto& c : kWpqr.columns) {
        if (c.name == "id" || c.name == "created_at" || c.name == "updated_at" || c.name == "status") continue;
        values[c.name] = records::api_value(c, src.value(c.name, json()));
    }
    // A source "P-12" gives "P-12-Copy"; if that is taken, "P-12-Copy1" is tried, then
    // "P-12-Copy2" and so on.
    std::string base = text_of(src, "wpqr_nr") + "-Copy";
    std::string nr = base;
    if (number_taken(db, nr)) {
        for (int i = 1; i <= 99; ++i) {
            nr = base + std::to_string(i);
            if (!number_taken(db, nr)) break;
        }
    }
    values["wpqr_nr"] = nr;
    auto new_id = records::insert(db, kWpqr, values);  // status: the column default, "draft"
    audit(rq, new_id, "create", nr);
    return http::Response::json(read_by_id(db, new_id), 201);
}

http::Response remove(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto row = load_or_404(db, id);
    // Logged while the row is still at hand, since the entry is labelled with its number.
    audit(rq, id, "delete", text_of(row, "wpqr_nr"));
    // Attachment rows go before their WPQR, so none is left pointing at a record that no longer
    // exists.
    db.execute("DELETE FROM wpqr_documents WHERE wpqr_id = ?", {id});
    records::remove(db, kWpqr, id);
    // The files go once the deletion is committed: a failed commit keeps rows and files together.
    rq.after_commit([dir = records::wpqr_attachment_dir(id)] {
        std::error_code ec;
        // symlink_status does not follow links: if the folder's path is a symbolic link, it is
        // left alone together with its target. A WPQR that never had attachments has no folder and
        // ends here too.
        if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
        fs::remove_all(dir, ec);
        // The rows are already gone for good at this point, so the exception reports the leftover
        // files but cannot bring the record back.
        if (ec) throw std::runtime_error("Could not remove " + dir.string() + ": " + ec.message());
    });
    return http::Response::no_content();
}

// ---- attachments --------------------------------------------------------------------------

// 12 hexadecimal digits from the random source (as many as the first 12 of a random UUID).
std::string random_hex12() {
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random source failed");
    std::string out;
    // The width of two keeps leading zeros, so a byte of 10 becomes "0a" and the result has 12
    // digits whatever the bytes are.
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// The uploaded name's extension (its last dot and what follows), kept only when it is a plain
// extension: the stored name never takes path characters from the client.
std::string safe_extension(const std::string& uploaded) {
    // Both separators count, whatever the server's platform, because a client may send a Windows
    // path: "C:\docs\a.pdf" is cut to "a.pdf".
    auto base = uploaded.substr(uploaded.find_last_of("/\\") == std::string::npos ? 0
                                                                                 : uploaded.find_last_of("/\\") + 1);
    auto dot = base.rfind('.');
    // "scan.tar.gz" yields ".gz", while "README" and ".profile" yield nothing: a leading dot does
    // not start an extension.
    if (dot == std::string::npos || dot == 0) return "";
    auto ext = base.substr(dot);
    // The limit includes the dot, so at most 31 characters may follow it. A longer or unusual
    // extension is dropped whole, not shortened, and the upload goes on without one.
    if (ext.size() > 32) return "";
    for (size_t i = 1; i < ext.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ext[i]);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '+')) return "";
    }
    return ext;
}

// The stored file of an attachment row, confined below its WPQR's folder.
std::optional<fs::path> attachment_path(long long wpqr_id, const std::string& filename) {
    // The name comes from the database row and has to be a single path component. nullopt makes
    // download() answer 404 and makes remove_attachment() delete the row without touching the
    // disk.
    if (filename.empty() || filename.find_first_of("/\\") != std::string::npos || filename == "." || filename == "..")
        return std::nullopt;
    std::error_code ec;
    // Both paths are resolved before they are compared. weakly_canonical also accepts a path whose
    // last parts do not exist, so a missing file is not an error at this stage.
    auto dir = fs::weakly_canonical(records::wpqr_attachment_dir(wpqr_id), ec);
    if (ec) return std::nullopt;
    auto path = fs::weakly_canonical(dir / filename, ec);
    // Symbolic links are resolved by now, so a link in the folder that leads elsewhere has another
    // parent and is refused.
    if (ec || path.parent_path() != dir) return std::nullopt;
    return path;
}

// Both ids must match: document 7 of WPQR 3 is not found when asked for under WPQR 4.
db::Row attachment_or_404(db::Session& s, long long wpqr_id, long long doc_id) {
    auto row = s.query_one(fmt::format("SELECT {} FROM wpqr_documents WHERE id = ? AND wpqr_id = ?",
                                       records::column_list(kWpqrDocuments)),
                           {doc_id, wpqr_id});
    if (!row) throw http::HttpError(404, "Document not found");
    return *row;
}

// The file is written first and its row inserted afterwards. The on_failure handlers undo the disk
// changes if the request fails, since a database rollback does not reach them.
http::Response upload(http::Request& rq) {
    const auto& file = rq.require_file("file");
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    load_or_404(db, id);
    if (file.content.size() > kMaxAttachmentBytes) throw http::HttpError(400, "Document file too large (max 20 MB)");

    auto dir = records::wpqr_attachment_dir(id);
    std::error_code ec;
    // Noted before create_directories, after which the folder exists in any case. Only a request
    // that found no folder registers its removal, and the emptiness test spares files that another
    // upload has put there meanwhile.
    bool made_dir = !fs::exists(dir, ec);
    fs::create_directories(dir);
    if (made_dir)
        rq.on_failure([dir] {
            std::error_code e;
            if (fs::is_empty(dir, e)) fs::remove(dir, e);
        });

    std::string name;
    fs::path path;
    // Draws a new random part while the folder already holds a file of that name; the extension
    // stays the same.
    do {
        name = random_hex12() + safe_extension(file.filename);
        path = dir / name;
    } while (fs::exists(path, ec));

    // Registered ahead of the write, so that a partly written file is removed as well as a
    // complete one whose row could not be inserted.
    rq.on_failure([path] {
        std::error_code e;
        fs::remove(path, e);
    });
    settings::write_new_file(path, file.content);

    json values{{"wpqr_id", id},
                {"filename", name},
                {"original_name", file.filename.empty() ? name : file.filename},
                {"file_size", static_cast<long long>(file.content.size())}};
    auto doc_id = records::insert(db, kWpqrDocuments, values);
    auto row = records::get(db, kWpqrDocuments, doc_id);
    return http::Response::json(records::wpqr_document_read(*row), 201);
}

http::Response list_attachments(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    // Makes an unknown WPQR a 404 instead of an empty list.
    load_or_404(db, id);
    // The id settles the order of attachments with the same created_at, newest first.
    auto rows = db.query(fmt::format("SELECT {} FROM wpqr_documents WHERE wpqr_id = ? ORDER BY created_at DESC, id DESC",
                                     records::column_list(kWpqrDocuments)),
                         {id});
    json out = json::array();
    for (const auto& r : rows) out.push_back(records::wpqr_document_read(r));
    return http::Response::json(out);
}

http::Response download(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto doc = attachment_or_404(rq.db(), id, rq.path_int("doc_id"));
    auto path = attachment_path(id, text_of(doc, "filename"));
    std::error_code ec;
    // The row can outlive its file, so a name that is refused, a missing file and anything but a
    // regular file give the same 404.
    if (!path || !fs::is_regular_file(*path, ec)) throw http::HttpError(404, "Document file not found on disk");
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves in failed without end-of-file and gives a 404. An empty
    // file sets the fail state on bytes, not on in, so it is delivered as an empty body.
    if (!in && !in.eof()) throw http::HttpError(404, "Document file not found on disk");
    auto res = http::Response::text(bytes.str(), "application/octet-stream");
    res.header("Content-Disposition",
               http::content_disposition("attachment", http::clean_filename(text_of(doc, "original_name"))));
    return res;
}

http::Response remove_attachment(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto doc = attachment_or_404(db, id, rq.path_int("doc_id"));
    db.execute("DELETE FROM wpqr_documents WHERE id = ?", {doc.at("id")});
    // The file is removed only after the commit, because a rollback would restore the row but not
    // the file. An error from the removal is ignored, and the folder stays even when this was its
    // last file.
    if (auto path = attachment_path(id, text_of(doc, "filename"))) {
        rq.after_commit([p = *path] {
            std::error_code ec;
            fs::remove(p, ec);
        });
    }
    return http::Response::no_content();
}

}  // namespace

// Reading needs a login, while changes need a documents.* permission. Adding an attachment counts
// as an edit of the WPQR, but removing one needs documents.delete. update() checks a further
// permission when the status changes.
void mount_wpqr(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/wpqr");
    // Fixed paths before the ones with an identifier.
    r.get("", Guard::login(), list);
    r.patch("/batch-move", Guard::permission_("documents.edit"), batch_move);
    r.get("/check-nr", Guard::login(), check_nr);
    r.post("", Guard::permission_("documents.create"), create);
    r.get("/{wpqr_id:int}", Guard::login(), read_one);
    r.put("/{wpqr_id:int}", Guard::permission_("documents.edit"), update);
    r.post("/{wpqr_id:int}/duplicate", Guard::permission_("documents.create"), duplicate);
    r.del("/{wpqr_id:int}", Guard::permission_("documents.delete"), remove);
    r.post("/{wpqr_id:int}/documents", Guard::permission_("documents.edit"), upload);
    r.get("/{wpqr_id:int}/documents", Guard::login(), list_attachments);
    r.get("/{wpqr_id:int}/documents/{doc_id:int}/download", Guard::login(), download);
    r.del("/{wpqr_id:int}/documents/{doc_id:int}", Guard::permission_("documents.delete"), remove_attachment);
}

}  // namespace tavrin::routers
