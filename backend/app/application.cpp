#include "backend/app/application.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include "backend/app/modules.hpp"
#include "backend/core/files.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/encryption_state.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"
#include "backend/encryption/encryption.hpp"
#include "backend/http/server.hpp"
#include "backend/http/static_files.hpp"
#include "backend/records/attachment_folders.hpp"

namespace tavrin::app {
namespace {

// Uploads that their handler stores as they are arrive here first (below the data folder, so
// storing one is a rename).
constexpr const char* kIncoming = "incoming";

struct Hook {
    std::string name;
    std::function<void()> fn;
};

std::mutex g_hooks_mu;
std::vector<Hook> g_startup;
std::vector<Hook> g_shutdown;

void add_hook(std::vector<Hook>& list, std::string name, std::function<void()> fn) {
    std::lock_guard lock(g_hooks_mu);
    for (const auto& h : list)
        if (h.name == name) return;
    list.push_back({std::move(name), std::move(fn)});
}

void run_hooks(const std::vector<Hook>& list) {
    std::vector<Hook> copy;
    {
        std::lock_guard lock(g_hooks_mu);
        copy = list;
    }
    for (const auto& h : copy) {
        try {
            h.fn();
        } catch (const std::exception& e) {
            log::get("tavrin.app")->error("{} failed: {}", h.name, e.what());
        }
    }
}

void mount_frontend(http::Router& router) {
    auto dir = paths::_get_frontend_dir();
    if (!dir) return;
    auto root = *dir;
    std::error_code ec;
    if (std::filesystem::is_directory(root / "assets", ec)) {
        auto assets = root / "assets";
        router.add("GET", "/assets/{path:path}", http::Guard::open(), [assets](http::Request& rq) {
            if (auto f = http::resolve_inside(assets, rq.path_str("path"))) return http::file_response(*f);
            return http::Response::error(404, "Not Found");
        });
    }
    // serve_spa: a file of the front end, or its index.html for every client-side route.
    router.add("GET", "/{full_path:path}", http::Guard::open(), [root](http::Request& rq) {
        auto full_path = rq.path_str("full_path");
        if (!full_path.empty())
            if (auto f = http::resolve_inside(root, full_path)) return http::file_response(*f);
        auto index = root / "index.html";
        std::error_code ec2;
        if (!std::filesystem::is_regular_file(index, ec2)) return http::Response::error(404, "Not Found");
        return http::file_response(index);
    });
}

// What a crash in the middle of a write leaves behind: uploads without their row and the
// temporary files of settings writes. Nothing is served yet, so nothing is in flight.
void sweep_leftovers() {
    auto logger = log::get("tavrin.app");
    try {
        auto removed = core::sweep_temporary_files(paths::data_dir());
        // Uploads that were arriving when the process ended.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(paths::data_dir() / kIncoming, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code e;
            if (std::filesystem::remove(it->path(), e)) removed.push_back(it->path());
        }
        {
            auto s = db::get_db(true);
            auto orphans = records::sweep_orphan_attachments(*s, paths::data_dir());
            removed.insert(removed.end(), orphans.begin(), orphans.end());
        }
        for (const auto& p : removed) logger->warn("Removed leftover file {}", p.string());
        if (!removed.empty()) logger->info("Start-up sweep removed {} leftover files", removed.size());
    } catch (const std::exception& e) {
        logger->error("Start-up sweep failed: {}", e.what());
    }
}

}  // namespace

void on_startup(std::string name, std::function<void()> hook) { add_hook(g_startup, std::move(name), std::move(hook)); }
void on_shutdown(std::string name, std::function<void()> hook) {
    add_hook(g_shutdown, std::move(name), std::move(hook));
}

Application::Application(std::function<void(http::Router&)> extra_routes) {
    register_schema();
    configure_modules();
    install_access(router_);
    for (const auto& entry : api_routers())
        if (entry.mount) entry.mount(router_);
    if (extra_routes) extra_routes(router_);
    mount_frontend(router_);
}

Application::~Application() = default;

void Application::startup() {
    // A conversion cut short (power cut, crash) is settled before the file is opened.
    encryption::recover_interrupted_conversion();
    std::optional<std::string> password;
    if (db::is_encryption_enabled()) password = db::get_current_password();
    db::create_db_engine(password);
    db::init_db();
    sweep_leftovers();
    auto limits = http::Server::limits();
    limits.spool_dir = paths::data_dir() / kIncoming;
    http::Server::set_limits(limits);
    run_hooks(g_startup);
}

void Application::shutdown() { run_hooks(g_shutdown); }

struct RunningServer::Impl {
    http::Server server;
    std::thread thread;
    explicit Impl(const http::Router& r) : server(r) {}
};

RunningServer::RunningServer(Application& app, const std::string& host, int port, const std::string& cert,
                             const std::string& key)
    : impl_(std::make_unique<Impl>(app.router())) {
    port_ = impl_->server.bind(host, port, cert, key);
    impl_->thread = std::thread([this] { impl_->server.listen(); });
    // stop() is only heard once the server loop runs; wait for it so a quick stop never hangs.
    for (int i = 0; i < 500 && !impl_->server.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

RunningServer::~RunningServer() {
    stop();
    wait();
}

void RunningServer::stop() { impl_->server.stop(); }

void RunningServer::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tavrin::app
