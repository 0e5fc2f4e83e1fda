// libFuzzer target for the whole request path: a real server in this process, reached over a
// loopback socket, so request line and header parsing, body reading (lengths, chunks,
// multipart), the edge checks, the router, body validation and the records all see the input.
//
// Input: byte 0 picks a route, byte 1 holds flags, the rest follows our request line and
// Host/Cookie headers verbatim (further header lines, the blank line, the body). Flag bit 0
// appends the rest's first line to the target as its query string.
//
// A finding is a sanitizer report or a server that stops answering; an answer 500 is written
// to http-500-<n> (at most 20) for replay, since it names a fault without ending the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend/access/sessions.hpp"
#include "backend/app/application.hpp"
#include "backend/core/paths.hpp"

namespace {

struct Route {
    const char* method;
    const char* path;
};
// Login and setup are left out: a valid body costs a bcrypt round, which would only slow the
// run; their bodies go through the same parsing as every other route here.
constexpr Route kRoutes[] = {
    {"POST", "/api/folders"},          {"PUT", "/api/folders/1"},
    {"POST", "/api/wps"},              {"PUT", "/api/wps/1"},
    {"PATCH", "/api/wps/batch-move"},  {"POST", "/api/wpqr"},
    {"PUT", "/api/wpqr/1"},            {"POST", "/api/wpqr/1/documents"},
    {"PUT", "/api/settings/numbering"}, {"PUT", "/api/settings/company-info"},
    {"POST", "/api/settings/logo"},    {"POST", "/api/roles"},
    {"PUT", "/api/auth/users/1"},      {"GET", "/api/wps"},
    {"GET", "/api/documents/wps"},     {"GET", "/api/wpqr/1"},
    {"DELETE", "/api/folders/2"},      {"POST", "/api/auth/logout"},
    {"OPTIONS", "/api/wps"},           {"POST", "/api/asme-wps"},
};

std::unique_ptr<tavrin::app::Application> g_app;
std::unique_ptr<tavrin::app::RunningServer> g_server;
std::string g_cookie;
int g_500s = 0;

std::string round_trip(const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        std::fprintf(stderr, "server does not accept connections\n");
        std::abort();
    }
    size_t done = 0;
    while (done < request.size()) {
        ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may refuse before it has read everything
        done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[16384];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("tavrin-http-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("TAVRIN_DATA_DIR", dir.c_str(), 1);
    ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
    ::setenv("TAVRIN_NO_BROWSER", "1", 1);
    tavrin::paths::configure_paths();
    tavrin::paths::set_base_dir(fs::path(TAVRIN_SOURCE_ROOT));
    g_app = std::make_unique<tavrin::app::Application>();
    g_app->startup();
    g_server = std::make_unique<tavrin::app::RunningServer>(*g_app, "127.0.0.1", 0);
    g_cookie = tavrin::access::create_session(1, "fuzz", "Fuzz", true, std::string("admin"), {"*"});
    // Something for the routes with an id to find.
    round_trip("POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_server->port()) +
               "\r\nCookie: tavrin_session=" + g_cookie +
               "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"name\":\"a\"}");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Route& route = kRoutes[data[0] % (sizeof kRoutes / sizeof kRoutes[0])];
    const uint8_t flags = data[1];
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string target = route.path;
    if (flags & 1) {
        auto eol = rest.find("\r\n");
        target += "?" + rest.substr(0, eol);
        rest = eol == std::string::npos ? std::string() : rest.substr(eol + 2);
    }
    std::string request = std::string(route.method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(g_server->port()) + "\r\nConnection: close\r\nCookie: tavrin_session=" +
                          g_cookie + "\r\n" + rest;
    auto answer = round_trip(request);
    if (answer.rfind("HTTP/1.1 500", 0) == 0 && g_500s < 20) {
        std::ofstream(std::string("http-500-") + std::to_string(++g_500s), std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        std::fprintf(stderr, "answer 500 for input written to http-500-%d\n", g_500s);
    }
    return 0;
}
