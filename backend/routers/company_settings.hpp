#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/settings/company-info, /logo, /units and /field-options/{field_key}.
void mount_company_settings(http::Router& router);

}  // namespace tavrin::routers
