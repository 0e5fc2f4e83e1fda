#pragma once
// The settings router under /api/settings: one mount function per settings area, all mounted by
// mount_settings.
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_settings(http::Router& router);

// Areas of /api/settings.
void mount_numbering_settings(http::Router& router);  // the six numbering families
void mount_portfolio_export(http::Router& router);    // GET /wpk-export

}  // namespace tavrin::routers
