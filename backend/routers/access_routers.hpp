#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_auth(http::Router& router);   // /api/auth
void mount_roles(http::Router& router);  // /api/roles
void mount_audit(http::Router& router);  // /api/audit

}  // namespace tavrin::routers
