#include "backend/routers/settings.hpp"

namespace tavrin::routers {

// Every area of /api/settings is mounted here, each by its own function.
void mount_settings(http::Router& router) {
    mount_numbering_settings(router);
}

}  // namespace tavrin::routers
