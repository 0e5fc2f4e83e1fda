// The application over real HTTP: front-end serving, validation answers, CORS, robustness.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "backend/app/application.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/server.hpp"
#include "backend/pdf_export/locales.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Registers the probe routes the tests below pass in as extra_routes. Each drives one part of
// request handling: a query value checked against a pattern, a statement on the request's database
// session, a typed body member and an uploaded file. All have an open guard, so a client that
// never logged in can call them.
void test_routes(http::Router& r) {
    r.add("GET", "/api/test/locale", http::Guard::open(), [](http::Request& rq) {
        return http::Response::json({{"locale", rq.query_pattern("locale", "de", pdf::pdf_locale_validator())}});
    });
    r.add("GET", "/api/test/db", http::Guard::open(), [](http::Request& rq) {
        auto n = rq.db().query_one("SELECT 1 AS one");
        return http::Response::json(*n);
    });
    // A missing n reaches coerce as null, since body.value falls back to json(). Problems are
    // collected in errors and thrown together, so n is dereferenced only when coerce reported
    // none. The array {"body", "n"} is the location that comes back in the 422 answer's detail.
    r.add("POST", "/api/test/typed", http::Guard::open(), [](http::Request& rq) {
        auto body = rq.json_object();
        http::ValidationError errors;
        auto n = http::coerce(body.value("n", json()), db::Kind::Int, json::array({"body", "n"}), errors);
        if (!errors.empty()) throw errors;
        return http::Response::json({{"n", *n}});
    });
    r.add("POST", "/api/test/upload", http::Guard::open(), [](http::Request& rq) {
        const auto& f = rq.require_file("file");
        return http::Response::json({{"name", f.filename}, {"size", f.content.size()}});
    });
}

// Builds a small front end in a new temporary directory, which the caller removes. secret.txt lies
// beside the frontend folder, not in it, so a path that climbs out of that folder would reach it.
// Each stream is a temporary that closes at the end of its statement, so the files are complete
// before a server starts on them.
fs::path make_frontend() {
    auto base = test::make_temp_dir("tavrin-fe");
    fs::create_directories(base / "frontend" / "assets");
    std::ofstream(base / "frontend" / "index.html") << "<html>INDEX</html>";
    std::ofstream(base / "frontend" / "favicon.ico") << "ICON";
    std::ofstream(base / "frontend" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(base / "secret.txt") << "SECRET";
    return base;
}

// Opens a bare TCP connection to the loopback, so that a test can send bytes which are not valid
// HTTP. Returns a descriptor the caller must close, or -1 when the connection fails.
int raw_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // 200000 microseconds, so a recv gives up after 0.2 s. Some payloads announce more body than
    // they send; the server may then wait for the rest, and a recv without a limit would wait
    // along with it.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

}  // namespace

TEST(FrontEnd, SpaFallbackFilesAndTraversal) {
    auto base = make_frontend();
    test::TestServer server({.extra_routes = test_routes, .base_dir = base});
    auto c = server.client();

    // Client-side routes, unknown API paths and attempts to climb out of the folder all get the
    // index page. As the status is 200 in each case, only the body shows that no other file was
    // served.
    for (std::string path : {"/", "/welders/12", "/api/unknown/thing", "/..%2f..%2fsecret.txt",
                             "/%2e%2e/%2e%2e/etc/passwd", "/../secret.txt", "/frontend/../secret.txt"}) {
        auto r = c.get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "<html>INDEX</html>") << path;
    }
    EXPECT_EQ(c.get("/favicon.ico").body, "ICON");
    auto js = c.get("/assets/app.js");
    EXPECT_EQ(js.body, "console.log(1)");
    EXPECT_NE(js.header("Content-Type").find("javascript"), std::string::npos);
    // Plain also to a browser that accepts compressed answers: on the loopback compressing costs more than it saves.
    auto accepting = c.raw("GET", "/assets/app.js", "", "", {{"Accept-Encoding", "br, gzip, deflate"}});
    EXPECT_EQ(accepting.header("Content-Encoding"), "");
    EXPECT_EQ(accepting.body, "console.log(1)");
    // Below /assets the test leaves open how the server refuses; it only requires that the content
    // of secret.txt does not come back.
    auto out = c.get("/assets/..%2f..%2fsecret.txt");
    EXPECT_NE(out.body, "SECRET");
    // The index fallback is for reading: the path that answered 200 to a GET above answers 405 to
    // a POST.
    EXPECT_EQ(c.raw("POST", "/api/unknown/thing", "{}", "application/json").status, 405);
    server.stop();
    fs::remove_all(base);
}

TEST(App, WithoutFrontEndUnknownPathsAre404AndValidationAnswers422) {
    // An application directory without a built front end (the source tree may hold one).
    auto bare = test::make_temp_dir("tavrin-bare");
    // With no index page to fall back to, the same kind of path that gave 200 in the front-end
    // test gives a JSON 404 here.
    test::TestServer server({.extra_routes = test_routes, .base_dir = bare});
    auto c = server.client();
    auto nf = c.get("/welders/12");
    EXPECT_EQ(nf.status, 404);
    EXPECT_EQ(nf.json_body(), json({{"detail", "Not Found"}}));
    EXPECT_EQ(c.get("/assets/app.js").status, 404);

    // Three cases of one parameter: an accepted value is passed through, a missing one becomes the
    // default "de", and one the pattern rejects gives 422 instead of silently using the default.
    EXPECT_EQ(c.get("/api/test/locale?locale=sv").json_body()["locale"], "sv");
    EXPECT_EQ(c.get("/api/test/locale").json_body()["locale"], "de");
    auto pl = c.get("/api/test/locale?locale=pl");
    EXPECT_EQ(pl.status, 422);
    EXPECT_EQ(pl.json_body()["detail"][0]["loc"], json::array({"query", "locale"}));

    auto bad = c.raw("POST", "/api/test/typed", "{\"n\": ", "application/json");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.json_body()["detail"][0]["type"], "json_invalid");
    // Coercion takes a string that spells a whole number, so "7" below becomes the number 7, while
    // "abc" is refused.
    auto wrong = c.post("/api/test/typed", {{"n", "abc"}});
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(wrong.json_body()["detail"][0]["loc"], json::array({"body", "n"}));
    EXPECT_EQ(c.post("/api/test/typed", {{"n", "7"}}).json_body()["n"], 7);

    auto nofile = c.multipart("/api/test/upload", {{"other", "x", "", ""}});
    EXPECT_EQ(nofile.status, 422);
    EXPECT_EQ(nofile.json_body()["detail"][0]["loc"], json::array({"body", "file"}));
    auto up = c.multipart("/api/test/upload", {{"file", "12345", "report.PDF", "application/pdf"}});
    EXPECT_EQ(up.json_body(), json({{"name", "report.PDF"}, {"size", 5}}));

    // The body limit belongs to the process, not to one server, so the old value is kept and put
    // back for the tests that run later. The upload's 4096 bytes of content alone exceed the 1024
    // allowed.
    auto limit = http::Server::max_body_bytes();
    http::Server::set_max_body_bytes(1024);
    test::TestServer small({.extra_routes = test_routes});
    auto big = small.client().multipart("/api/test/upload", {{"file", std::string(4096, 'x'), "big.bin"}});
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json_body()["detail"], "Request body too large");
    http::Server::set_max_body_bytes(limit);
    server.stop();
    fs::remove_all(bare);
}

TEST(App, DisposedEngineAnswers500AndCorsFollowsThePolicy) {
    test::TestServer server({.extra_routes = test_routes});
    auto c = server.client();
    EXPECT_EQ(c.get("/api/test/db").status, 200);
    // The engine goes away under a running server: the request must get a 500 with a readable
    // detail. Creating the engine again is enough for the next request to succeed, without
    // restarting the server.
    db::dispose_engine();
    auto r = c.get("/api/test/db");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json_body()["detail"], "Database not initialized. App may be locked.");
    db::create_db_engine();
    EXPECT_EQ(c.get("/api/test/db").status, 200);

    // A browser's preflight: the answer must repeat the requested header name and list DELETE
    // among the methods.
    auto pre = c.raw("OPTIONS", "/api/test/db", "", "",
                     {{"Origin", "http://example.test"}, {"Access-Control-Request-Method", "DELETE"},
                      {"Access-Control-Request-Headers", "x-custom"}});
    EXPECT_EQ(pre.status, 200);
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "x-custom");
    EXPECT_NE(pre.header("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
    // Browsers reject a wildcard origin on requests with credentials, so the policy must not
    // announce that credentials are allowed.
    EXPECT_EQ(pre.header("Access-Control-Allow-Credentials"), "");
    auto simple = c.raw("GET", "/api/test/db", "", "", {{"Origin", "http://example.test"}});
    EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "*");
}

TEST(App, GarbageBurstDoesNotBringTheServerDown) {
    test::TestServer server({.extra_routes = test_routes});
    // The fixed seed yields the same junk on every run, so a payload that brings the server down
    // can be reproduced.
    std::mt19937 rng(42);
    std::vector<std::string> payloads = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "POST /api/test/typed HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n{",
        "POST /api/test/typed HTTP/1.1\r\nContent-Length: 5\r\nContent-Type: application/json\r\n\r\n\xff\xfe\x00\x01{",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
        "POST /api/test/upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 20\r\n\r\n--zz\r\nbroken",
        "GET /api/test/db HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZZ\r\n",
    };
    // Well-formed heads with hostile bodies: nesting, sizes, types and codings.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    // Every header passed in must end with its own line break; the lambda adds only the blank line
    // that closes the head. It does not compute Content-Length, so a payload can announce a size
    // that differs from its body.
    auto post = [&](const std::string& headers, const std::string& body) {
        return "POST /api/test/typed HTTP/1.1\r\n" + host + headers + "\r\n" + body;
    };
    // Valid JSON of 200000 bytes, nested 100000 levels deep: a parser that recurses once per level
    // could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    payloads.push_back(post("Content-Type: application/json\r\nContent-Length: " + std::to_string(deep.size()) + "\r\n", deep));
    // Announces 300000000 bytes and sends 7. The chunk size in the next payload is hexadecimal,
    // 16777216 bytes, of which 70000 follow.
    payloads.push_back(post("Content-Type: application/json\r\nContent-Length: 300000000\r\n", "{\"n\": 1"));
    payloads.push_back(post("Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
                            "1000000\r\n" + std::string(70000, '[')));
    payloads.push_back(post("Content-Type: text/plain\r\nContent-Length: 8\r\n", "{\"n\": 1}"));
    // A gzip header with no compressed data after it. The explicit length 10 keeps the zero bytes,
    // at which a plain C string would end.
    payloads.push_back(post("Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n",
                            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)));
    // 1E400 is beyond the range of a double. 1e19 in the next payload fits a double but not a
    // signed 64-bit integer, whose maximum is about 9.2e18.
    payloads.push_back(post("Content-Type: application/json\r\nContent-Length: 12\r\n", "{\"n\": 1E400}"));
    payloads.push_back(post("Content-Type: application/json\r\nContent-Length: 11\r\n", "{\"n\": 1e19}"));
    payloads.push_back(post("Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 60\r\n",
                            "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n"));
    // Lengths run from 1 to 2000 bytes, and each byte is the low eight bits of a random number.
    for (int i = 0; i < 40; ++i) {
        std::string junk(1 + rng() % 2000, '\0');
        for (auto& ch : junk) ch = static_cast<char>(rng());
        payloads.push_back(junk);
    }
    // Each payload gets its own connection and is followed by a normal request from a new client,
    // so a failure names the payload that caused it. What the server answers to the garbage itself
    // is not checked.
    for (const auto& p : payloads) {
        // MSG_NOSIGNAL below keeps a send to a connection the server has already closed from
        // ending the test process with SIGPIPE.
        int fd = raw_connect(server.port());
        ASSERT_GE(fd, 0);
        (void)::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        char buf[512];
        (void)::recv(fd, buf, sizeof buf, 0);
        ::close(fd);
        ASSERT_EQ(server.client().get("/api/test/db").status, 200) << "down after " << p.substr(0, 120);
    }
    auto c = server.client();
    EXPECT_EQ(c.get("/api/test/db").status, 200);
    EXPECT_EQ(c.post("/api/test/typed", {{"n", 1}}).status, 200);
}

TEST(App, EncryptedDatabaseStartsFromItsSettingsAndCredentialStore) {
    auto dir = test::make_temp_dir("tavrin-encstart");
    {
        ::setenv("TAVRIN_DATA_DIR", dir.c_str(), 1);
        ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
        // Runs after the environment variables are set, so the encrypted database is created under
        // dir. The engine is disposed at the end of the block, leaving the server to open the
        // database from the stored settings alone.
        tavrin::paths::configure_paths();
        db::create_db_engine(std::string("s3cret"));
        db::init_db();
        db::dispose_engine();
    }
    // An older installation's settings: enabled with the legacy password_b64 ("s3cret").
    std::ofstream(dir / "encryption_settings.json") << R"({"enabled": true, "password_b64": "czNjcmV0"})";
    {
        // keep_data leaves the directory in place when this server goes, as the second start below
        // needs the same encrypted database.
        test::TestServer server({.extra_routes = test_routes, .data_dir = dir, .keep_data = true});
        EXPECT_EQ(server.client().get("/api/test/db").status, 200);
    }
    // Encrypted without a password: start-up fails at the first statement.
    std::ofstream(dir / "encryption_settings.json") << R"({"enabled": false})";
    EXPECT_ANY_THROW(test::TestServer({.extra_routes = test_routes, .data_dir = dir, .keep_data = true}));
    // A constructor that throws gets no destructor call, so an engine opened by the failed start
    // is released here before its directory is removed.
    db::dispose_engine();
    fs::remove_all(dir);
}
