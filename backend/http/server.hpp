#pragma once
// The HTTP server: connections, TLS, body reading and multipart parsing, the cross-origin policy;
// everything else is the Router's.
#include <memory>
#include <string>

namespace tavrin::http {

class Router;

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

    // Largest request body accepted (413 above it); per-endpoint limits are the handlers'.
    static void set_max_body_bytes(size_t n);
    static size_t max_body_bytes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::http
