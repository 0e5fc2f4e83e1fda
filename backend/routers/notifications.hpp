#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

// /api/notifications: reminders of expiring certificates and due confirmations, their thresholds
// and dismissals.
void mount_notifications(http::Router& router);

}  // namespace tavrin::routers
