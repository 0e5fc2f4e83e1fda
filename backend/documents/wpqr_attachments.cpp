// WPQR attachments: stored under generated names in DATA_DIR/wpqr_documents/<id>/, each look-up
// confined below that folder.
#include <fmt/format.h>

#include "backend/db/engine.hpp"
#include "backend/documents/en_iso.hpp"
#include "backend/documents/family.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/response.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/storage/files.hpp"

namespace tavrin::documents {

namespace fs = std::filesystem;
using records::kWpqrDocuments;

namespace {

// The upload route and the size check in upload() share this limit, while the error text there
// spells out 20 MB by hand, so a new value means changing that text too.
constexpr size_t kMaxAttachmentBytes = 20971520;  // 20 MiB

// ---- attachments --------------------------------------------------------------------------

// The stored file of an attachment row, confined below its WPQR's folder.
std::optional<fs::path> attachment_path(long long wpqr_id, const std::string& filename) {
    return storage::confined(records::wpqr_attachment_dir(wpqr_id), filename);
}

// Both ids must match, so a document that belongs to another WPQR gives the same 404 as one that
// does not exist. Download and removal go through here before they touch a file.
db::Row attachment_or_404(db::Session& s, long long wpqr_id, long long doc_id) {
    auto row = s.query_one(fmt::format("SELECT {} FROM wpqr_documents WHERE id = ? AND wpqr_id = ?",
                                       records::column_list(kWpqrDocuments)),
                           {doc_id, wpqr_id});
    if (!row) throw http::HttpError(404, "Document not found");
    return *row;
}

http::Response upload(http::Request& rq) {
    const auto& file = rq.require_file("file");
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    // An unknown WPQR ends the request here, before the size check and before any file is written
    // for it.
    load_or_404(db, wpqr_family(), id);
    storage::check_size(file, kMaxAttachmentBytes, "Document file too large (max 20 MB)");
    auto name = storage::store_new(rq, records::wpqr_attachment_dir(id), file);

    // filename is the generated name that later finds the file on disk, while original_name is
    // only what a download is called. An upload sent without a name gets the generated one for
    // both.
    json values{{"wpqr_id", id},
                {"filename", name},
                {"original_name", file.filename.empty() ? name : file.filename},
                {"file_size", static_cast<long long>(file.size())}};
    auto doc_id = records::insert(db, kWpqrDocuments, values);
    // Reading the row back lets the answer hold what the table now stores, in the same shape
    // list_attachments returns.
    auto row = records::get(db, kWpqrDocuments, doc_id);
    return http::Response::json(records::wpqr_document_read(*row), 201);
}

http::Response list_attachments(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    load_or_404(db, wpqr_family(), id);
    // Newest first; the id settles the order of rows that share a created_at value.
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
    auto path = attachment_path(id, text_of(doc, std::string("filename")));
    // A name that does not resolve below the folder and a file that cannot be read end in the same
    // 404, worded differently from the one for a missing row.
    auto bytes = path ? storage::read_whole(*path) : std::nullopt;
    if (!bytes) throw http::HttpError(404, "Document file not found on disk");
    return storage::file_response(std::move(*bytes), "application/octet-stream", "attachment",
                                  text_of(doc, std::string("original_name")), storage::PlainNames::Ascii);
}

http::Response remove_attachment(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto doc = attachment_or_404(db, id, rq.path_int("doc_id"));
    db.execute("DELETE FROM wpqr_documents WHERE id = ?", {doc.at("id")});
    // The row goes even when its name resolves to no path; then there is just no file to remove.
    if (auto path = attachment_path(id, text_of(doc, std::string("filename")))) storage::remove_on_commit(rq, *path);
    return http::Response::no_content();
}

}  // namespace

// Clears all attachments of one WPQR at once: the rows by wpqr_id, then the whole folder instead
// of file by file. The row passed in must carry its id.
void delete_wpqr_attachments(http::Request& rq, const db::Row& wpqr) {
    auto id = wpqr.at("id").get<long long>();
    rq.db().execute("DELETE FROM wpqr_documents WHERE wpqr_id = ?", {id});
    // The files go once the deletion is committed: a failed commit keeps rows and files together.
    storage::remove_on_commit(rq, records::wpqr_attachment_dir(id));
}

void mount_wpqr_attachments(http::Router::Scope& r) {
    using http::Guard;
    // Reading needs only a login, while adding and removing each need their own permission. The
    // names in braces are the ones the handlers ask path_int for.
    r.post("/{wpqr_id:int}/documents", Guard::permission_("documents.edit"), http::Upload{kMaxAttachmentBytes, true}, upload);
    r.get("/{wpqr_id:int}/documents", Guard::login(), list_attachments);
    r.get("/{wpqr_id:int}/documents/{doc_id:int}/download", Guard::login(), download);
    r.del("/{wpqr_id:int}/documents/{doc_id:int}", Guard::permission_("documents.delete"), remove_attachment);
}

}  // namespace tavrin::documents
