#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_wpqr(http::Router& router);  // /api/wpqr, with the attachments

}  // namespace tavrin::routers
