#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_wps(http::Router& router);  // /api/wps

}  // namespace tavrin::routers
