#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/folders: the folder tree with document counts; create, rename, move, delete.
void mount_folders(http::Router& router);

}  // namespace tavrin::routers
