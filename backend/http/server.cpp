#include "backend/http/server.hpp"

#include <atomic>
#include <stdexcept>

#include <httplib.h>

#include "backend/core/log.hpp"
#include "backend/http/router.hpp"

namespace tavrin::http {

struct Server::Impl {
    const Router& router;
    std::unique_ptr<httplib::Server> svr;
    explicit Impl(const Router& r) : router(r) {}
};

namespace {

std::atomic<size_t> g_max_body{256u * 1024u * 1024u};

constexpr const char* kAllowedMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";

Request convert(const httplib::Request& in) {
    Request rq;
    rq.method = in.method;
    rq.path = in.path;
    for (const auto& [k, v] : in.headers) rq.headers.emplace(k, v);
    // httplib keeps query parameters in a sorted multimap; keep the order of the target instead.
    auto qpos = in.target.find('?');
    if (qpos != std::string::npos) {
        httplib::Params ordered;
        std::string query = in.target.substr(qpos + 1);
        size_t pos = 0;
        while (pos <= query.size()) {
            size_t amp = query.find('&', pos);
            if (amp == std::string::npos) amp = query.size();
            std::string item = query.substr(pos, amp - pos);
            pos = amp + 1;
            if (item.empty()) continue;
            auto eq = item.find('=');
            std::string k = item.substr(0, eq);
            std::string v = eq == std::string::npos ? "" : item.substr(eq + 1);
            rq.query_items.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
        }
    }
    rq.body = in.body;
    rq.remote_addr = in.remote_addr;
    for (const auto& [name, part] : in.files) {
        if (!part.filename.empty())
            rq.files.push_back({part.name, part.filename, part.content_type, part.content});
        else
            rq.form.emplace_back(part.name, part.content);
    }
    return rq;
}

void write(const Response& r, httplib::Response& out) {
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.set_header(k, v);
    if (!r.body.empty() || !r.content_type.empty())
        out.set_content(r.body, r.content_type.empty() ? "text/plain" : r.content_type);
}

bool is_preflight(const httplib::Request& req) {
    return req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method");
}

}  // namespace

void Server::set_max_body_bytes(size_t n) { g_max_body = n; }
size_t Server::max_body_bytes() { return g_max_body.load(); }

Server::Server(const Router& router) : impl_(std::make_unique<Impl>(router)) {}
Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port, const std::string& cert_file, const std::string& key_file) {
    if (!cert_file.empty() && !key_file.empty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
        if (!ssl->is_valid()) throw std::runtime_error("could not load TLS certificate or key");
        impl_->svr = std::move(ssl);
    } else {
        impl_->svr = std::make_unique<httplib::Server>();
    }
    auto& svr = *impl_->svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
    svr.set_payload_max_length(g_max_body.load());
    svr.set_keep_alive_max_count(1000);
    svr.set_tcp_nodelay(true);  // headers and body go out in separate writes
    svr.set_read_timeout(30, 0);
    svr.set_write_timeout(30, 0);

    const Router& router = impl_->router;
    auto handler = [&router](const httplib::Request& req, httplib::Response& res) {
        // The library compresses answers the client accepts compressed, Brotli first: on the loopback
        // that costs far more than it saves (1.8 s for the 600 KB front-end bundle, 20x the time of a
        // 50 KB JSON list). The header is read only after this handler, so removing it sends plain.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        if (is_preflight(req)) {
            res.status = 200;
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
            res.set_header("Access-Control-Max-Age", "600");
            if (req.has_header("Access-Control-Request-Headers"))
                res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
            res.set_content("OK", "text/plain; charset=utf-8");
            return;
        }
        Response out;
        try {
            Request rq = convert(req);
            out = router.dispatch(rq);
        } catch (const std::exception& e) {
            log::get("tavrin.http")->error("Request failed: {}", e.what());
            out = Response::error(500, "Internal Server Error");
        }
        write(out, res);
        if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", "*");
    };
    // Every method goes to our router; httplib only parses.
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Patch(".*", handler);
    svr.Delete(".*", handler);
    svr.Options(".*", handler);
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* detail = res.status == 413   ? "Request body too large"
                             : res.status == 404 ? "Not Found"
                             : res.status == 405 ? "Method Not Allowed"
                             : res.status == 400 ? "Bad Request"
                                                 : "Error";
        res.set_content(dump_json({{"detail", detail}}), "application/json");
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(dump_json({{"detail", "Internal Server Error"}}), "application/json");
    });

    if (port == 0) {
        int p = svr.bind_to_any_port(host);
        if (p <= 0) throw std::runtime_error("could not bind " + host);
        return p;
    }
    if (!svr.bind_to_port(host, port)) throw std::runtime_error("could not bind " + host + ":" + std::to_string(port));
    return port;
}

void Server::listen() {
    if (!impl_->svr) throw std::runtime_error("server not bound");
    impl_->svr->listen_after_bind();
}

void Server::stop() {
    if (impl_ && impl_->svr) impl_->svr->stop();
}

bool Server::running() const { return impl_->svr && impl_->svr->is_running(); }

}  // namespace tavrin::http
