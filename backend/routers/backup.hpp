/*
 * Lets server setup mount the backup and encryption routes without their handlers.
 */
#pragma once
#include "backend/http/router.hpp"

namespace tavrin::routers {

void mount_backup(http::Router& router);      // /api/backup
void mount_encryption(http::Router& router);  // /api/encryption

}  // namespace tavrin::routers
