#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/materials, /api/filler-metals, /api/gases: the reference catalogues with custom entries.
void mount_materials(http::Router& router);
void mount_filler_metals(http::Router& router);
void mount_gases(http::Router& router);

}  // namespace tavrin::routers
