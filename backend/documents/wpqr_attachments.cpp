// WPQR attachments: stored under generated names in DATA_DIR/wpqr_documents/<id>/, each look-up
// confined below that folder.
#include <fstream>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/text.hpp"
#include "backend/db/engine.hpp"
#include "backend/documents/en_iso.hpp"
#include "backend/documents/family.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/response.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wpqr.hpp"

namespace tavrin::documents {

namespace fs = std::filesystem;
using records::kWpqrDocuments;

namespace {

constexpr size_t kMaxAttachmentBytes = 20971520;  // 20 MiB

// ---- attachments --------------------------------------------------------------------------

// The uploaded name's extension (its last dot and what follows), kept only when it is a plain
// extension: the stored name never takes path characters from the client.
std::string safe_extension(const std::string& uploaded) {
    auto base = uploaded.substr(uploaded.find_last_of("/\\") == std::string::npos ? 0
                                                                                 : uploaded.find_last_of("/\\") + 1);
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    auto ext = base.substr(dot);
    if (ext.size() > 32) return "";
    for (size_t i = 1; i < ext.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ext[i]);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '+')) return "";
    }
    return ext;
}

// The stored file of an attachment row, confined below its WPQR's folder.
std::optional<fs::path> attachment_path(long long wpqr_id, const std::string& filename) {
    if (filename.empty() || filename.find_first_of("/\\") != std::string::npos || filename == "." || filename == "..")
        return std::nullopt;
    return core::confined_path(records::wpqr_attachment_dir(wpqr_id), filename);
}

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
    load_or_404(db, wpqr_family(), id);
    if (file.content.size() > kMaxAttachmentBytes) throw http::HttpError(400, "Document file too large (max 20 MB)");

    auto dir = records::wpqr_attachment_dir(id);
    std::error_code ec;
    bool made_dir = !fs::exists(dir, ec);
    fs::create_directories(dir);
    if (made_dir)
        rq.on_failure([dir] {
            std::error_code e;
            if (fs::is_empty(dir, e)) fs::remove(dir, e);
        });

    std::string name;
    fs::path path;
    do {
        name = core::random_hex(12) + safe_extension(file.filename);
        path = dir / name;
    } while (fs::exists(path, ec));

    rq.on_failure([path] {
        std::error_code e;
        fs::remove(path, e);
    });
    core::write_new_file(path, file.content);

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
    load_or_404(db, wpqr_family(), id);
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
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) throw http::HttpError(404, "Document file not found on disk");
    auto bytes = core::read_file(*path);
    if (!bytes) throw http::HttpError(404, "Document file not found on disk");
    auto res = http::Response::text(std::move(*bytes), "application/octet-stream");
    res.header("Content-Disposition",
               http::content_disposition("attachment", http::clean_filename(text_of(doc, "original_name"))));
    return res;
}

http::Response remove_attachment(http::Request& rq) {
    auto id = rq.path_int("wpqr_id");
    auto& db = rq.db();
    auto doc = attachment_or_404(db, id, rq.path_int("doc_id"));
    db.execute("DELETE FROM wpqr_documents WHERE id = ?", {doc.at("id")});
    if (auto path = attachment_path(id, text_of(doc, std::string("filename")))) {
        rq.after_commit([p = *path] {
            std::error_code ec;
            fs::remove(p, ec);
        });
    }
    return http::Response::no_content();
}

}  // namespace

void delete_wpqr_attachments(http::Request& rq, const db::Row& wpqr) {
    auto id = wpqr.at("id").get<long long>();
    rq.db().execute("DELETE FROM wpqr_documents WHERE wpqr_id = ?", {id});
    // The files go once the deletion is committed: a failed commit keeps rows and files together.
    rq.after_commit([dir = records::wpqr_attachment_dir(id)] {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
        fs::remove_all(dir, ec);
        if (ec) throw std::runtime_error("Could not remove " + dir.string() + ": " + ec.message());
    });
}

void mount_wpqr_attachments(http::Router::Scope& r) {
    using http::Guard;
    r.post("/{wpqr_id:int}/documents", Guard::permission_("documents.edit"), upload);
    r.get("/{wpqr_id:int}/documents", Guard::login(), list_attachments);
    r.get("/{wpqr_id:int}/documents/{doc_id:int}/download", Guard::login(), download);
    r.del("/{wpqr_id:int}/documents/{doc_id:int}", Guard::permission_("documents.delete"), remove_attachment);
}

}  // namespace tavrin::documents
