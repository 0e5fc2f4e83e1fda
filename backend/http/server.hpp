#pragma once
// The HTTP server: connections, TLS, body reading and multipart parsing, the cross-origin policy
// and the bounds every outside request meets before the Router sees it; everything else is the
// Router's.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::http {

class Router;

// What one request may cost the server. Read when the server binds.
struct ServerLimits {
    size_t json_body_bytes = 16u * 1024u * 1024u;    // every body that is not a multipart upload
    size_t upload_body_bytes = 256u * 1024u * 1024u; // multipart uploads (per-endpoint limits are the handlers')
    size_t head_bytes = 64u * 1024u;                  // request line and headers
    std::chrono::milliseconds head_timeout{10000};    // to receive a whole request head, from its first byte
    std::chrono::milliseconds idle_timeout{5000};     // an idle keep-alive connection
    std::chrono::milliseconds io_timeout{30000};      // one read or write of a body or answer
    int workers = 64;
    std::filesystem::path spool_dir;  // where uploads to a to_disk route are written; none: memory
};

class Server {
public:
    explicit Server(const Router& router);
    ~Server();

    // TLS when both files are given. Port 0 picks a free port. Returns the bound port; throws
    // when the address cannot be bound or the TLS files cannot be loaded.
    int bind(const std::string& host, int port, const std::string& cert_file = "", const std::string& key_file = "");
    void listen();  // blocks until stop()
    void stop();
    bool running() const;

    static void set_limits(const ServerLimits& limits);
    static ServerLimits limits();
    // Largest multipart upload accepted (413 above it).
    static void set_max_body_bytes(size_t n);
    static size_t max_body_bytes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::http
