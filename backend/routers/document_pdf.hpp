#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_wps_pdf(http::Router& router);   // GET /api/wps/{wps_id}/pdf
void mount_wpqr_pdf(http::Router& router);  // GET /api/wpqr/{wpqr_id}/pdf

}  // namespace tavrin::routers
