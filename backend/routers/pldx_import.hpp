#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// POST /api/wps/import-pldx. Mounted before the WPS router's routes with an identifier.
void mount_pldx_import(http::Router& router);

}  // namespace tavrin::routers
