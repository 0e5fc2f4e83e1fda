#pragma once
// The hooks of the EN ISO families that live in files of their own.
#include <string>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/http/router.hpp"

namespace tavrin::pdf {
struct PdfDocument;
struct CompanyPdfSettings;
}  // namespace tavrin::pdf

namespace tavrin::documents {

// The PDFs: a WPS, and a WPQR followed by its record of weld test.
pdf::PdfDocument print_wps(db::Session& s, const nlohmann::ordered_json& record, const std::string& locale,
                           const pdf::CompanyPdfSettings& company);
pdf::PdfDocument print_wpqr(db::Session& s, const nlohmann::ordered_json& record, const std::string& locale,
                            const pdf::CompanyPdfSettings& company);

// WPQR attachments in DATA_DIR/wpqr_documents/<id>/: their routes, and their rows and files when
// the WPQR goes (the files once the deletion is committed).
void mount_wpqr_attachments(http::Router::Scope& r);
void delete_wpqr_attachments(http::Request& rq, const db::Row& wpqr);

}  // namespace tavrin::documents
