#pragma once
// The document families' routers, for the application's mount table.
#include "backend/http/router.hpp"

namespace tavrin::documents {

// The indexes that let every list sort and count through an index: one per sortable column
// (the list columns where every column sorts), one covering the search columns, the family's
// own; created at start when missing (databases of earlier versions).
void register_list_indexes();

void mount_wps(http::Router& router);        // /api/wps
void mount_wpqr(http::Router& router);       // /api/wpqr
void mount_wps_pdf(http::Router& router);    // GET /api/wps/{wps_id}/pdf
void mount_wpqr_pdf(http::Router& router);   // GET /api/wpqr/{wpqr_id}/pdf
void mount_asme_wps(http::Router& router);   // /api/asme-wps
void mount_asme_pqr(http::Router& router);   // /api/asme-pqr
void mount_aws_wps(http::Router& router);    // /api/aws-wps
void mount_aws_pqr(http::Router& router);    // /api/aws-pqr
void mount_document_lists(http::Router& router);  // /api/documents
void mount_stats(http::Router& router);           // /api/stats

}  // namespace tavrin::documents
