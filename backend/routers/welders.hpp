#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/welders: the register, photos and documents.
void mount_welders(http::Router& router);

}  // namespace tavrin::routers
