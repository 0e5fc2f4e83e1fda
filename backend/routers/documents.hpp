#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/documents/wps and /api/documents/wpqr: the merged lists of each document family.
void mount_document_lists(http::Router& router);

}  // namespace tavrin::routers
