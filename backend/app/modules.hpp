#pragma once
// What each module adds to the application: its tables and init steps, and its routers.
#include <string>
#include <vector>

#include "backend/http/router.hpp"

namespace tavrin::app {

struct RouterEntry {
    const char* name;
    const char* prefix;
    void (*mount)(http::Router&);  // nullptr: nothing is served under this router yet
};

// The API routers in their mount order; earlier registrations win.
const std::vector<RouterEntry>& api_routers();

// Registers every table and init step of every module (idempotent).
void register_schema();

// Connects modules that meet only in the application (the PDFs' joint sketches).
void configure_modules();

// Installs the access guards on a router.
void install_access(http::Router& router);

}  // namespace tavrin::app
