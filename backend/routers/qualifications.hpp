#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/welders/{welder_id}/qualifications: a welder's qualifications, renewals, confirmations,
// the attached original and the certificate PDF.
void mount_qualifications(http::Router& router);
// /api/qualifications: batch confirmation and due confirmations across welders.
void mount_qualification_batch(http::Router& router);
// /api/qualifications/calculate-roq.
void mount_qualification_calculation(http::Router& router);
// /api/settings/standard-editions.
void mount_standard_editions(http::Router& router);

}  // namespace tavrin::routers
