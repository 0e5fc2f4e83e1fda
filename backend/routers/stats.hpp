#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/stats: the dashboard figures of both document families.
void mount_stats(http::Router& router);

}  // namespace tavrin::routers
