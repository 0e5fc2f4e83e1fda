/*
 * Runs the application inside the test process on a loopback port and talks to it over real HTTP.
 * TestServer points the environment and paths at its data folder, builds and starts the
 * application, then opens the port that its clients connect to. Client requests end in convert(),
 * which copies the library's response, and remember(), which carries the session cookie to the
 * next request. Environment, paths, sample fixture and database engine are process-wide, so one
 * server has to be stopped before the next is started.
 */
#include "tests/support/test_server.hpp"

#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <httplib.h>
#include <spdlog/sinks/ostream_sink.h>

#include "backend/app/application.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/samples.hpp"

namespace tavrin::test {

json HttpResult::json_body() const { return json::parse(body); }

// Returns the first match, ignoring case; a missing header and an empty one both give an empty
// string.
std::string HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

struct Client::Impl {
    httplib::Client cli;
    explicit Impl(int port) : cli("127.0.0.1", port) {
        cli.set_read_timeout(120, 0);
        cli.set_connection_timeout(5, 0);
    }
};

Client::Client(int port) : impl_(std::make_unique<Impl>(port)) {}
// Defaulted here, not in the header, because deleting impl_ needs the complete Impl.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;

namespace {
// Throws when no response arrived at all. An HTTP error status is an ordinary result, so tests can
// assert on it.
HttpResult convert(const httplib::Result& r) {
    if (!r) throw std::runtime_error("HTTP request failed: " + httplib::to_string(r.error()));
    HttpResult out;
    out.status = r->status;
    out.body = r->body;
    for (const auto& [k, v] : r->headers) out.headers.emplace(k, v);
    return out;
}
}  // namespace

void Client::remember(const HttpResult& r) {
    if (!keep_cookie) return;
    for (const auto& [k, v] : r.headers) {
        if (strcasecmp(k.c_str(), "Set-Cookie") != 0) continue;
        if (v.rfind("tavrin_session=", 0) != 0) continue;
        auto end = v.find(';');
        // 15 is the length of "tavrin_session=". For "tavrin_session=abc; Path=/" the semicolon is
        // at 18, so 3 characters are taken: "abc".
        std::string value = v.substr(15, end == std::string::npos ? std::string::npos : end - 15);
        // A cleared cookie may arrive as nothing or as a pair of quotes; both become empty, and
        // later requests then send no Cookie header.
        cookie = (value == "\"\"" || value.empty()) ? "" : value;
    }
}

HttpResult Client::raw(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& content_type, const std::map<std::string, std::string>& extra) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", "tavrin_session=" + cookie);
    for (const auto& [k, v] : extra) headers.emplace(k, v);
    // Result has to be built with some value; a branch below replaces it or throws.
    httplib::Result r{nullptr, httplib::Error::Unknown};
    auto& cli = impl_->cli;
    if (method == "GET") r = cli.Get(path, headers);
    else if (method == "DELETE") r = body.empty() ? cli.Delete(path, headers) : cli.Delete(path, headers, body, content_type);
    else if (method == "POST") r = cli.Post(path, headers, body, content_type);
    else if (method == "PUT") r = cli.Put(path, headers, body, content_type);
    else if (method == "PATCH") r = cli.Patch(path, headers, body, content_type);
    else if (method == "OPTIONS") r = cli.Options(path, headers);
    else throw std::runtime_error("unsupported method " + method);
    // convert() throws first on a failed connection, which leaves the stored cookie as it was.
    auto out = convert(r);
    remember(out);
    return out;
}

HttpResult Client::get(const std::string& path) { return raw("GET", path, "", ""); }
HttpResult Client::del(const std::string& path) { return raw("DELETE", path, "", ""); }
HttpResult Client::post(const std::string& path, const json& body) {
    return raw("POST", path, body.dump(), "application/json");
}
HttpResult Client::put(const std::string& path, const json& body) {
    return raw("PUT", path, body.dump(), "application/json");
}

HttpResult Client::multipart(const std::string& path, const std::vector<Part>& parts, const std::string& method) {
    httplib::MultipartFormDataItems items;
    // Part defaults to a binary content type, so it is blanked for plain form fields, which would
    // otherwise carry it.
    for (const auto& p : parts) items.push_back({p.name, p.content, p.filename, p.filename.empty() ? "" : p.content_type});
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", "tavrin_session=" + cookie);
    auto r = method == "PUT" ? impl_->cli.Put(path, headers, items) : impl_->cli.Post(path, headers, items);
    auto out = convert(r);
    remember(out);
    return out;
}

fs::path make_temp_dir(const std::string& prefix) {
    std::random_device rd;
    auto dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

// Members are destroyed in reverse order, so the server goes before the application it was built
// from.
struct TestServer::Impl {
    std::unique_ptr<app::Application> app;
    std::unique_ptr<app::RunningServer> server;
};

TestServer::TestServer(ServerOptions opts) : impl_(std::make_unique<Impl>()), keep_(opts.keep_data) {
    data_dir_ = opts.data_dir ? *opts.data_dir : make_temp_dir("tavrin-test");
    ::setenv("TAVRIN_DATA_DIR", data_dir_.c_str(), 1);
    ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
    ::setenv("TAVRIN_NO_BROWSER", "1", 1);
    // Comes after the variables are set and before the application is built, so that startup works
    // on this test's folder.
    paths::configure_paths();
    paths::set_base_dir(opts.base_dir ? *opts.base_dir : fs::path(TAVRIN_SOURCE_ROOT));
    // Set even when empty, which replaces a fixture left by an earlier server in the same process.
    records::set_sample_fixture(opts.sample_fixture);
    impl_->app = std::make_unique<app::Application>(opts.extra_routes);
    impl_->app->startup();
    // Port 0 lets the system pick a free port; port() then reports the real one.
    impl_->server = std::make_unique<app::RunningServer>(*impl_->app, "127.0.0.1", 0);
    port_ = impl_->server->port();
}

void TestServer::stop() {
    // Makes a second call harmless, as when a test stops the server itself and the destructor
    // follows. Below, requests end before the application shuts down, and the engine goes last.
    if (!impl_->server) return;
    impl_->server->stop();
    impl_->server->wait();
    impl_->server.reset();
    impl_->app->shutdown();
    db::dispose_engine();
}

TestServer::~TestServer() {
    stop();
    paths::set_base_dir(fs::path(TAVRIN_SOURCE_ROOT));
    if (!keep_) {
        // The error_code overload does not throw on a file system error, which in a destructor
        // would end the process.
        std::error_code ec;
        fs::remove_all(data_dir_, ec);
    }
}

Client TestServer::admin() {
    Client c(port_);
    // The flag belongs to this object, not to the data folder: a new TestServer on a kept folder
    // posts the setup again on its first admin() call.
    if (!admin_created_) {
        auto r = c.post("/api/auth/setup", {{"username", "admin"}, {"password", "admin-password-1"},
                                            {"display_name", "Administrator"}});
        if (r.status != 200 && r.status != 201) throw std::runtime_error("setup failed: " + r.body);
        admin_created_ = true;
    }
    auto r = c.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}});
    if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
    return c;
}

struct LogCapture::Impl {
    std::ostringstream out;
    std::mutex mu;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
    // The true flushes after each message, so the text is complete when a test reads it.
    impl_->sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(impl_->out, true);
    log::add_sink(impl_->sink);
}

// The sink writes to a stream owned by Impl, so it must leave the logger before Impl is destroyed.
LogCapture::~LogCapture() { log::remove_sink(impl_->sink); }

std::string LogCapture::text() const {
    impl_->sink->flush();
    return impl_->out.str();
}

}  // namespace tavrin::test
