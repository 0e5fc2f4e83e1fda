// The HTTP edge against the real server: bodies, content types, origins and host names,
// transfer codings, slow and idle clients.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "backend/http/host_policy.hpp"
#include "backend/http/server.hpp"
#include "tests/edge/edge_support.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using namespace tavrin::test::edge;
using json = nlohmann::ordered_json;

namespace fs = std::filesystem;

namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Restores the default limits when a test that narrowed them ends.
struct LimitsScope {
    http::ServerLimits saved = http::Server::limits();
    explicit LimitsScope(const http::ServerLimits& l) { http::Server::set_limits(l); }
    ~LimitsScope() { http::Server::set_limits(saved); }
};

std::string request(int port, const std::string& method, const std::string& path, const std::string& extra_headers,
                    const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\n" + host_header(port) + extra_headers + "\r\n" + body;
}

}  // namespace

TEST(EdgeHttp, DeepNestingIsRefusedOnEveryBodyPath) {
    test::TestServer server;
    auto admin = server.admin();
    const std::string deep = nested(65000);
    struct Case {
        std::string method, path, body;
    } cases[] = {
        {"POST", "/api/auth/login", deep},                                             // not an object
        {"POST", "/api/auth/login", R"({"username": )" + deep + R"(, "password": "x"})"},  // wrong-typed field
        {"POST", "/api/auth/login", R"({"other": )" + deep + "}"},                      // missing field quotes the body
        {"POST", "/api/wpqr", R"({"standard": "ISO", "wpqr_nr": "Q-1", "referred_standards": )" + deep + "}"},
        {"POST", "/api/folders", R"({"name": )" + deep + "}"},
        {"PATCH", "/api/wps/batch-move", R"({"ids": )" + deep + "}"},
    };
    for (const auto& c : cases) {
        auto r = admin.raw(c.method, c.path, c.body, "application/json");
        EXPECT_EQ(r.status, 422) << c.path;
        EXPECT_EQ(r.json_body()["detail"][0]["type"], "json_invalid") << c.path;
        EXPECT_EQ(admin.get("/api/auth/status").status, 200) << "server down after " << c.path;
    }
    // Real documents nest a few levels; a hundred still pass.
    auto ok = admin.raw("POST", "/api/wpqr",
                        R"({"standard": "ISO", "wpqr_nr": "Q-2", "referred_standards": [)" + nested(100) + "]}",
                        "application/json");
    EXPECT_EQ(ok.status, 201) << ok.body;
}

TEST(EdgeHttp, JsonOnlyAsJsonAndNoWritesFromOtherSites) {
    test::TestServer server;
    auto admin = server.admin();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string body = R"({"name": "F"})";

    // A form or text/plain post needs no preflight from any page: refused before the handler.
    EXPECT_EQ(admin.raw("POST", "/api/folders", body, "text/plain").status, 415);
    EXPECT_EQ(admin.raw("POST", "/api/folders", body, "application/x-www-form-urlencoded").status, 415);
    EXPECT_EQ(admin.raw("POST", "/api/folders", body, "application/json; charset=utf-8").status, 201);
    EXPECT_EQ(admin.get("/api/folders").json_body()["tree"].size(), 1u);

    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {{{"Origin", "http://evil.test"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + std::to_string(server.port() + 1)}}, 403},  // another local program
        {{{"Origin", "https://127.0.0.1:" + std::to_string(server.port())}}, 403},
        {{{"Referer", "http://evil.test/page.html"}}, 403},
        {{{"Origin", own}}, 201},
        {{{"Origin", "http://localhost:" + std::to_string(server.port())}}, 201},
        {{{"Referer", own + "/folders"}}, 201},
    };
    for (const auto& c : cases) {
        auto r = admin.raw("POST", "/api/folders", body, "application/json", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers.begin()->second << " " << r.body;
    }
    EXPECT_EQ(admin.get("/api/folders").json_body()["tree"].size(), 4u);
    // Reads from another origin stay as the cross-origin policy has them.
    auto read = admin.raw("GET", "/api/folders", "", "", {{"Origin", "http://evil.test"}});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Access-Control-Allow-Origin"), "*");

    // A rebound DNS name reaches us with its own Host header.
    const int port = server.port();
    struct HostCase {
        std::string host;
        int status;
    } hosts[] = {
        {"Host: 127.0.0.1:" + std::to_string(port) + "\r\n", 200},
        {"Host: localhost:" + std::to_string(port) + "\r\n", 200},
        {"Host: [::1]:" + std::to_string(port) + "\r\n", 200},
        {"Host: evil.test:" + std::to_string(port) + "\r\n", 421},
        {"Host: 127.0.0.1\r\n", 421},
        {"", 421},
    };
    for (const auto& h : hosts) {
        auto r = round_trip(port, "GET /api/auth/status HTTP/1.1\r\n" + h.host + "\r\n");
        EXPECT_EQ(status_of(r), h.status) << h.host;
    }
}

TEST(HostPolicy, NamesOfALoopbackAndANetworkServer) {
    http::HostPolicy loopback("127.0.0.1", 9741, false, {"ignored.example"});
    http::HostPolicy network("192.168.10.5", 9741, false, {"tavrin.firma.local", "proxy.example:8443"});
    char machine[256] = {};
    ::gethostname(machine, sizeof machine - 1);
    struct Case {
        const http::HostPolicy& policy;
        std::string host;
        bool allowed;
    } cases[] = {
        {loopback, "127.0.0.1:9741", true},       {loopback, "LOCALHOST:9741", true},
        {loopback, "[::1]:9741", true},           {loopback, "ignored.example:9741", false},
        {loopback, "192.168.10.5:9741", false},   {loopback, "127.0.0.1:80", false},
        {network, "192.168.10.5:9741", true},     {network, "tavrin.firma.local:9741", true},
        {network, "proxy.example:8443", true},    {network, "proxy.example:9741", false},
        {network, std::string(machine) + ":9741", true}, {network, "evil.test:9741", false},
        {network, "localhost:9741", true},        {network, "192.168.10.5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.policy.host_allowed(c.host), c.allowed) << c.host;
    EXPECT_TRUE(network.origin_allowed("http://tavrin.firma.local:9741"));
    EXPECT_FALSE(network.origin_allowed("https://tavrin.firma.local:9741"));

    ::setenv("TAVRIN_ALLOWED_HOSTS", " a.example , B.example:8080,,", 1);
    EXPECT_EQ(http::allowed_hosts_setting(), (std::vector<std::string>{"a.example", "b.example:8080"}));
    ::unsetenv("TAVRIN_ALLOWED_HOSTS");
}

TEST(EdgeHttp, BodyLimitsHoldWhateverTheTransferCoding) {
    http::ServerLimits l;
    l.json_body_bytes = 64 * 1024;
    LimitsScope scope(l);
    test::TestServer server;
    auto admin = server.admin();
    const int port = server.port();
    const std::string cookie = "Cookie: tavrin_session=" + admin.cookie + "\r\n";

    // Announced too large: answered before a byte of the body is sent.
    auto announced = round_trip(port, request(port, "POST", "/api/auth/login",
                                            "Content-Type: application/json\r\nContent-Length: 200000000\r\n"));
    EXPECT_EQ(status_of(announced), 413);

    // Chunked: counted as it arrives.
    std::string chunk(16 * 1024, ' ');
    std::string chunks;
    for (int i = 0; i < 8; ++i) chunks += "4000\r\n" + chunk + "\r\n";
    auto streamed = round_trip(port, request(port, "POST", "/api/auth/login",
                                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
                                           chunks + "0\r\n\r\n"));
    EXPECT_EQ(status_of(streamed), 413);

    std::string small = R"({"name": "chunked"})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", small.size());
    auto fine = round_trip(port, request(port, "POST", "/api/folders",
                                       cookie + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
                                       std::string(size) + "\r\n" + small + "\r\n0\r\n\r\n"));
    EXPECT_EQ(status_of(fine), 201) << fine;

    // An unknown transfer coding cannot be framed: refused, never taken for the next request.
    auto unknown = round_trip(port, request(port, "POST", "/api/folders",
                                          cookie + "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\n",
                                          small));
    EXPECT_EQ(status_of(unknown), 501);

    // A multipart type in other letter case is no multipart body to the parser: a plain body then.
    std::string part = "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\nx\r\n--zz--\r\n";
    auto odd = round_trip(port, request(port, "POST", "/api/wpqr/1/documents",
                                        cookie + "Content-Type: multipArt/form-data; boundary=zz\r\nContent-Length: " +
                                            std::to_string(part.size()) + "\r\n",
                                        part));
    EXPECT_EQ(status_of(odd), 422) << odd;

    // Uploads keep their own, larger limit.
    auto wpqr = admin.post("/api/wpqr", {{"standard", "ISO"}, {"wpqr_nr", "Q-1"}}).json_body();
    auto up = admin.multipart("/api/wpqr/" + std::to_string(wpqr["id"].get<long long>()) + "/documents",
                              {{"file", std::string(200 * 1024, 'x'), "scan.pdf", "application/pdf"}});
    EXPECT_EQ(up.status, 201) << up.body;
    EXPECT_EQ(admin.get("/api/auth/status").status, 200);
}

TEST(EdgeHttp, AnUploadIsBoundedByItsRoutesOwnLimit) {
    test::TestServer server;
    auto admin = server.admin();
    const int port = server.port();
    const std::string cookie = "Cookie: tavrin_session=" + admin.cookie + "\r\n";
    auto welder = admin.post("/api/welders", {{"name", "Upload Limit"}}).json_body();
    const std::string photo = "/api/welders/" + std::to_string(welder["id"].get<long long>()) + "/photo";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=zz\r\n";

    // Far beyond the photo's 5 MiB (but far below the server's ceiling): refused before the body.
    auto announced = round_trip(port, request(port, "POST", photo, cookie + multipart + "Content-Length: 52428800\r\n"));
    EXPECT_EQ(status_of(announced), 413) << announced;

    // Just over the limit still reaches the handler and its own message.
    auto over = admin.multipart(photo, {{"file", std::string(5 * 1024 * 1024 + 1, 'x'), "me.png", "image/png"}});
    EXPECT_EQ(over.status, 400) << over.body;
    EXPECT_NE(over.body.find("too large"), std::string::npos) << over.body;

    // A route that takes no upload reads a multipart body no larger than a JSON body.
    auto elsewhere = round_trip(port, request(port, "POST", "/api/folders",
                                              cookie + multipart + "Content-Length: 20000000\r\n"));
    EXPECT_EQ(status_of(elsewhere), 413) << elsewhere;
    EXPECT_EQ(admin.get("/api/auth/status").status, 200);
}

TEST(EdgeHttp, DocumentUploadsGoToDiskAsTheyArrive) {
    test::TestServer server;
    auto admin = server.admin();
    const int port = server.port();
    const auto incoming = server.data_dir() / "incoming";
    auto welder = admin.post("/api/welders", {{"name", "Spool"}}).json_body();
    const std::string id = std::to_string(welder["id"].get<long long>());

    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string body = "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.pdf\"\r\n"
                             "Content-Type: application/pdf\r\n\r\n" + bytes + "\r\n--zz--\r\n";
    int fd = connect_to(port, 10000);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /api/welders/" + id + "/documents HTTP/1.1\r\n" + host_header(port) +
                     "Cookie: tavrin_session=" + admin.cookie + "\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    // Half of it sent: that half is in a file of its own already, not in the server's memory.
    uintmax_t spooled = 0;
    for (int i = 0; i < 250 && spooled < bytes.size() / 4; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(incoming, ec), end; !ec && it != end; it.increment(ec))
            spooled = std::max(spooled, fs::file_size(it->path(), ec));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(spooled, bytes.size() / 4);
    send_all(fd, body.substr(body.size() / 2));
    auto answer = read_response(fd);
    ::close(fd);
    ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 300);
    auto docs = nlohmann::json::parse(body_of(answer))["documents"];
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["size"], bytes.size());
    auto stored = admin.get("/api/welders/" + id + "/documents/" + docs[0]["id"].get<std::string>());
    EXPECT_EQ(stored.body, bytes);
    // Nothing stays behind, neither from that upload nor from one the handler refuses.
    auto refused = admin.multipart("/api/welders/" + id + "/documents",
                                   {{"file", std::string(10 * 1024 * 1024 + 1, 'x'), "big.pdf", "application/pdf"}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_TRUE(fs::is_empty(incoming));
}

TEST(EdgeHttp, BodilessPostIsHandledAtOnceAndCodingsAreBounded) {
    test::TestServer server;
    auto admin = server.admin();
    const int port = server.port();
    const std::string cookie = "Cookie: tavrin_session=" + admin.cookie + "\r\n";

    // What curl -X POST sends: no Content-Length, no body. The logout runs, at once.
    auto out = round_trip(port, request(port, "POST", "/api/auth/logout", cookie), 5000);
    EXPECT_EQ(status_of(out), 200) << out;
    EXPECT_EQ(admin.get("/api/auth/me").json_body()["detail"], "Session expired");

    // Compressed bodies are never inflated.
    for (const char* coding : {"gzip", "br", "deflate"}) {
        auto r = round_trip(port, request(port, "POST", "/api/auth/login",
                                        std::string("Content-Type: application/json\r\nContent-Encoding: ") + coding +
                                            "\r\nContent-Length: 4\r\n",
                                        "\x1f\x8b\x08\x00"));
        EXPECT_EQ(status_of(r), 415) << coding;
    }

    // One range is honoured; thousands of them get the whole answer once.
    auto whole = admin.get("/api/auth/status");
    auto one = admin.raw("GET", "/api/auth/status", "", "", {{"Range", "bytes=0-9"}});
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, whole.body.substr(0, 10));
    EXPECT_EQ(one.header("Content-Range"), "bytes 0-9/" + std::to_string(whole.body.size()));
    auto tail = admin.raw("GET", "/api/auth/status", "", "", {{"Range", "bytes=-5"}});
    EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 5));
    EXPECT_EQ(admin.raw("GET", "/api/auth/status", "", "", {{"Range", "bytes=99999-"}}).status, 416);
    std::string many = "bytes=0-0";
    for (int i = 1; i < 1500; ++i) many += ",0-0";
    auto r = admin.raw("GET", "/api/auth/status", "", "", {{"Range", many}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, whole.body);
    // Error answers are never cut.
    auto missing = server.admin().raw("GET", "/api/wps/999999", "", "", {{"Range", "bytes=0-3"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body()["detail"], "WPS not found");
}

// Requests that share a connection keep their boundaries however their bytes arrive: two heads
// and a body in one write, a head in pieces, a head whose lines end in a bare line feed.
TEST(EdgeHttp, RequestsOnOneConnectionKeepTheirBoundaries) {
    test::TestServer server;
    const int port = server.port();
    const std::string login = R"({"username":"nobody","password":"wrong"})";
    const std::string post = request(port, "POST", "/api/auth/login",
                                     "Content-Type: application/json\r\nContent-Length: " +
                                         std::to_string(login.size()) + "\r\n",
                                     login);
    const std::string get = request(port, "GET", "/api/auth/status", "");
    // Reads answers until `count` have come whole (each by its Content-Length).
    auto answers = [](int fd, size_t count) {
        std::string in;
        std::vector<int> statuses;
        char buf[8192];
        size_t at = 0;
        while (statuses.size() < count) {
            auto head_end = in.find("\r\n\r\n", at);
            if (head_end != std::string::npos) {
                auto cl = in.find("Content-Length: ", at);
                size_t length = cl != std::string::npos && cl < head_end ? std::strtoull(in.c_str() + cl + 16, nullptr, 10) : 0;
                if (in.size() >= head_end + 4 + length) {
                    statuses.push_back(status_of(in.substr(at)));
                    at = head_end + 4 + length;
                    continue;
                }
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        return statuses;
    };

    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, post + get + post));
    EXPECT_EQ(answers(fd, 3), (std::vector<int>{401, 200, 401}));
    // The same connection, a head in pieces with pauses between them, then a body on its own.
    for (size_t cut : {size_t{3}, post.find("\r\n") + 1, post.find("\r\n\r\n") + 3}) {
        ASSERT_TRUE(send_all(fd, post.substr(0, cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(send_all(fd, post.substr(cut)));
        EXPECT_EQ(answers(fd, 1), (std::vector<int>{401})) << cut;
    }
    ::close(fd);

    // Header lines may end in a bare line feed; the blank line still ends the head.
    fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET /api/auth/status HTTP/1.1\r\n" + host_header(port) + "X-Note: lf only\n\r\n" + get));
    EXPECT_EQ(answers(fd, 2), (std::vector<int>{200, 200}));
    ::close(fd);
}

TEST(EdgeHttp, AHeadCutShortByTheClientsCloseEndsAtOnce) {
    http::ServerLimits l;
    l.head_timeout = std::chrono::milliseconds(20000);
    LimitsScope scope(l);
    test::TestServer server;
    const int port = server.port();
    for (const std::string head : {"GET /api/auth/status HTTP/1.1\r\n" + host_header(port), std::string("GET /api/au")}) {
        int fd = connect_to(port, 30000);
        ASSERT_GE(fd, 0);
        send_all(fd, head);
        ::shutdown(fd, SHUT_WR);
        auto start = std::chrono::steady_clock::now();
        read_response(fd);  // until the server closes
        ::close(fd);
        // Well inside the head deadline: the server did not wait for bytes that cannot come.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << head;
    }
    EXPECT_EQ(status_of(round_trip(port, "GET /api/auth/status HTTP/1.1\r\n" + host_header(port) + "\r\n")), 200);
}

TEST(EdgeHttp, SlowAndIdleClientsDoNotStarveOthers) {
    http::ServerLimits l;
    l.workers = 8;
    l.head_timeout = std::chrono::milliseconds(1000);
    l.idle_timeout = std::chrono::milliseconds(30000);
    LimitsScope scope(l);
    test::TestServer server;
    const int port = server.port();

    // Twice as many trickling heads as workers, each a header line every 300 ms.
    std::atomic<bool> stop{false};
    std::atomic<int> cut_off{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 16; ++i) {
        slow.emplace_back([&] {
            int fd = connect_to(port, 10000);
            if (fd < 0) return;
            send_all(fd, "GET /api/auth/status HTTP/1.1\r\n" + host_header(port));
            for (int line = 0; line < 30 && !stop; ++line) {
                char c;  // an answer (400) or the end of the connection: the server gave up on the head
                if (::recv(fd, &c, 1, MSG_DONTWAIT) >= 0 || !send_all(fd, "X-Slow: " + std::to_string(line) + "\r\n")) {
                    ++cut_off;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            ::close(fd);
        });
    }
    // And as many idle keep-alive connections as workers.
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /api/auth/status HTTP/1.1\r\n" + host_header(port) + "\r\n");
        EXPECT_EQ(status_of(read_response(fd)), 200);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 10; ++i) {
        auto r = round_trip(port, "GET /api/auth/status HTTP/1.1\r\n" + host_header(port) + "\r\n", 5000);
        EXPECT_EQ(status_of(r), 200) << "request " << i << " starved";
    }
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    for (auto& t : slow) t.join();
    EXPECT_EQ(cut_off.load(), 16) << "trickling heads outlived the head deadline";
}
