#include "backend/routers/settings.hpp"

#include "backend/routers/company_settings.hpp"
#include "backend/routers/qualifications.hpp"

namespace tavrin::routers {

// Every area of /api/settings is mounted here, each by its own function.
void mount_settings(http::Router& router) {
    mount_numbering_settings(router);
    mount_company_settings(router);
    mount_portfolio_export(router);
    mount_standard_editions(router);
}

}  // namespace tavrin::routers
