#pragma once
// The server side as one object: routers in their fixed mount order, the front end, start-up and
// shut-down.
#include <functional>
#include <memory>
#include <string>

#include "backend/http/router.hpp"

namespace tavrin::app {

// Start-up and shut-down work that other modules attach (backups, for example). Failures are
// logged by whoever attaches; start-up and shut-down go on.
void on_startup(std::string name, std::function<void()> hook);
void on_shutdown(std::string name, std::function<void()> hook);

class Application {
public:
    // extra_routes are mounted after the API routers and before the front end (tests use it).
    explicit Application(std::function<void(http::Router&)> extra_routes = {});
    ~Application();

    // Opens the database (keyed when encryption is on), creates the schema, runs attached
    // start-up work. Throws when the database cannot be opened or initialised.
    void startup();
    void shutdown();

    http::Router& router() { return router_; }

private:
    http::Router router_;
};

// An Application served over HTTP on its own thread; used by the launcher and the tests.
class RunningServer {
public:
    RunningServer(Application& app, const std::string& host, int port, const std::string& cert = "",
                  const std::string& key = "");
    ~RunningServer();
    int port() const { return port_; }
    void stop();
    void wait();  // until the server thread ends

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace tavrin::app
