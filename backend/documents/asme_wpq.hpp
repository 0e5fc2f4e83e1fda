#pragma once
#include "backend/http/router.hpp"

namespace tavrin::documents {

// /api/asme-wpq and /api/asme-wopq: ASME performance qualifications of welders and operators.
void mount_asme_wpq(http::Router& router);
void mount_asme_wopq(http::Router& router);

}  // namespace tavrin::documents
