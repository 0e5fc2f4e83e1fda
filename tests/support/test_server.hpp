#pragma once
// A real Tavrin server on an ephemeral port with a fresh DATA_DIR, and an HTTP client that keeps
// the session cookie.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::http {
class Router;
}

namespace tavrin::test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct HttpResult {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;
    json json_body() const;
    std::string header(const std::string& name) const;
};

struct Part {
    std::string name;
    std::string content;
    std::string filename;  // empty: a plain form field
    std::string content_type = "application/octet-stream";
};

class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(Client&&) noexcept;

    HttpResult get(const std::string& path);
    HttpResult del(const std::string& path);
    HttpResult post(const std::string& path, const json& body);
    HttpResult put(const std::string& path, const json& body);
    HttpResult raw(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& content_type, const std::map<std::string, std::string>& headers = {});
    HttpResult multipart(const std::string& path, const std::vector<Part>& parts, const std::string& method = "POST");

    // The session cookie the server last set (empty after logout).
    std::string cookie;
    bool keep_cookie = true;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    void remember(const HttpResult& r);
};

struct ServerOptions {
    std::function<void(http::Router&)> extra_routes;
    std::optional<fs::path> base_dir;  // application directory (default: the source tree)
    std::optional<fs::path> data_dir;  // keep an existing DATA_DIR (restart tests)
    bool keep_data = false;            // leave DATA_DIR behind when the server stops
    // The sample documents a fresh database receives; none unless a test asks for them.
    std::optional<fs::path> sample_fixture;
};

class TestServer {
public:
    explicit TestServer(ServerOptions opts = {});
    ~TestServer();

    Client client() const { return Client(port_); }
    // A client logged in as the first administrator, created on first use.
    Client admin();
    int port() const { return port_; }
    const fs::path& data_dir() const { return data_dir_; }
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    fs::path data_dir_;
    int port_ = 0;
    bool keep_ = false;
    bool admin_created_ = false;
};

fs::path make_temp_dir(const std::string& prefix);

// Captures every log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::test
