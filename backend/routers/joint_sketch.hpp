#pragma once
// The joint sketch endpoints: /api/joint-svg, /api/joint-dxf, /api/joint-import,
// /api/joint-vertices and /api/joint-meta. They need a session and no permission.
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_joint_sketch(http::Router& router);

}  // namespace tavrin::routers
