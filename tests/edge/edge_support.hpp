/*
 * Sends hand-written request bytes to a server on the loopback address and collects the answer as
 * one string. round_trip runs the whole path of connecting, sending, reading and closing; a test
 * that splits its writes or reuses a connection calls the steps itself and must close the
 * descriptor. Failures show as -1, false or a short string, not as exceptions.
 */
#pragma once
// Raw HTTP over a socket, for the requests a well-behaved client library never sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace tavrin::test::edge {

inline int connect_to(int port, int timeout_ms = 5000) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // 2500 ms becomes 2 s and 500000 µs. The limit applies to each send or receive call, not to
    // the whole exchange.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One response: its head and, by Content-Length, its body. Empty when the server sent nothing
// before the socket's timeout or closed the connection.
inline std::string read_response(int fd) {
    std::string in;
    char buf[8192];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return in;
        in.append(buf, static_cast<size_t>(n));
        // Searches everything received so far, as the blank line may be split between two reads.
        head_end = in.find("\r\n\r\n");
    }
    size_t length = 0;
    auto cl = in.find("Content-Length: ");
    // A match beyond head_end is body text and is ignored; 16 is the length of the searched
    // prefix.
    if (cl != std::string::npos && cl < head_end) length = std::strtoull(in.c_str() + cl + 16, nullptr, 10);
    while (in.size() < head_end + 4 + length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    return in;
}

inline int status_of(const std::string& response) {
    // "HTTP/1.1 413 ..." gives 413; an empty answer gives 0.
    if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 9);
}

inline std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Sends a request on a new connection and reads its answer.
inline std::string round_trip(int port, const std::string& request, int timeout_ms = 5000) {
    int fd = connect_to(port, timeout_ms);
    if (fd < 0) return {};
    // The result is ignored because a server may refuse early and stop reading, with its answer
    // still there to be read.
    send_all(fd, request);
    auto r = read_response(fd);
    ::close(fd);
    return r;
}

inline std::string host_header(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

}  // namespace tavrin::test::edge
