// The launcher as a real process: single instance by port probe, signals, settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/launcher.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Runs the built launcher as a child process and judges it by its exit code, its log and what
// answers on its port; the last two tests call the launcher's functions in this process instead. A
// process test gets a port number from the kernel, passes it on through the environment, waits
// until the port answers, then sends SIGTERM and reaps the child before it reads the finished log.
// Environment variables set here are inherited at fork, so a test that sets them has to unset them
// again.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The zeroed address asked bind for port 0, which lets the kernel pick an unused one;
    // getsockname is what reveals the number.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Proc {
    pid_t pid = -1;
    fs::path log;
};

// Returns in the parent right after the fork, before the child listens, so callers wait for the
// port themselves and must also reap the pid.
Proc spawn_launcher(int port, const fs::path& data, const fs::path& log) {
    Proc p;
    p.log = log;
    p.pid = fork();
    if (p.pid == 0) {
        // Truncating gives a retry with the same log path an empty file, so the text checks see
        // one run only.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("TAVRIN_PORT", std::to_string(port).c_str(), 1);
        setenv("TAVRIN_DATA_DIR", data.c_str(), 1);
        setenv("TAVRIN_NO_BROWSER", "1", 1);
        setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
        std::string exe = std::string(TAVRIN_BINARY_DIR) + "/launcher/tavrin";
        execl(exe.c_str(), exe.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    return p;
}

// Polls every 50 ms, so 10 seconds means 200 tries. A normal exit gives its own code, death by a
// signal gives 128 plus its number, and a child that had to be killed for running too long gives
// -1.
int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie stays behind.
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Launcher, SecondStartOnlyOpensTheBrowserAndSignalsEndWithZero) {
    auto dir = test::make_temp_dir("tavrin-launch");
    // Other test processes bind ephemeral ports too: a port taken between the probe and the
    // start makes the first launcher step aside, so try another one.
    int port = 0;
    Proc first;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = free_port();
        first = spawn_launcher(port, dir / "data", dir / "first.log");
        ASSERT_TRUE(launcher::_wait_for_server(port, 15.0)) << slurp(first.log);
        // The answer may have come from another program on that port; the pause gives a launcher
        // that steps aside time to exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Zero means the child is still running. If it has exited, this call reaps it and the loop
        // tries a new port.
        if (waitpid(first.pid, nullptr, WNOHANG) == 0) break;
    }

    auto second = spawn_launcher(port, dir / "data", dir / "second.log");
    EXPECT_EQ(wait_exit(second.pid, 10), 0);
    auto second_log = slurp(second.log);
    EXPECT_NE(second_log.find("Tavrin already running — opening browser instead of starting a second instance."),
              std::string::npos) << second_log;
    EXPECT_NE(second_log.find("TAVRIN_NO_BROWSER set — not opening a browser."), std::string::npos);
    EXPECT_EQ(second_log.find("Starting Tavrin"), std::string::npos);

    kill(first.pid, SIGTERM);
    // Zero shows that the launcher handled SIGTERM itself; dying from the signal would give 128 +
    // 15 = 143.
    EXPECT_EQ(wait_exit(first.pid, 15), 0);
    auto first_log = slurp(first.log);
    EXPECT_NE(first_log.find("Starting Tavrin on http://127.0.0.1:" + std::to_string(port) + " ..."), std::string::npos);
    EXPECT_NE(first_log.find("Server ready — opening browser."), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "data" / "tavrin.db"));
    fs::remove_all(dir);
}

TEST(Launcher, ServesTlsWhenCertificateAndKeyAreSet) {
    auto dir = test::make_temp_dir("tavrin-tls");
    auto cert = dir / "cert.pem", key = dir / "key.pem";
    // Self-signed, and without a passphrase (-nodes), so the key can be loaded without a prompt.
    std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key.string() +
                      "' -out '" + cert.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    int port = free_port();
    setenv("TAVRIN_SSL_CERT", cert.c_str(), 1);
    setenv("TAVRIN_SSL_KEY", key.c_str(), 1);
    auto p = spawn_launcher(port, dir / "data", dir / "tls.log");
    // The child already has its copy of the environment; left set, these would reach later tests
    // in this process.
    unsetenv("TAVRIN_SSL_CERT");
    unsetenv("TAVRIN_SSL_KEY");
    ASSERT_TRUE(launcher::_wait_for_server(port, 15.0)) << slurp(p.log);
    // -k accepts the self-signed certificate, and -w prints just the status code.
    std::string cmd = "curl -sk -o /dev/null -w '%{http_code}' https://127.0.0.1:" + std::to_string(port) + "/api/auth/status";
    FILE* f = popen(cmd.c_str(), "r");
    char buf[16] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    EXPECT_EQ(std::string(buf, n), "200");
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid, 15), 0);
    auto log = slurp(p.log);
    EXPECT_NE(log.find("Starting Tavrin on https://127.0.0.1:" + std::to_string(port) + " ..."), std::string::npos) << log;
    EXPECT_NE(log.find("TLS enabled (cert=" + cert.string() + ")"), std::string::npos) << log;
    fs::remove_all(dir);
}

// A bare listening socket that never accepts or speaks HTTP is enough to count as a running
// instance.
TEST(Launcher, AnotherProgramOnThePortCountsAsRunning) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    launcher::Settings s;
    s.port = ntohs(a.sin_port);
    EXPECT_TRUE(launcher::_already_running(s));
    ::close(fd);
    EXPECT_FALSE(launcher::_port_in_use(s.port));
}

TEST(Launcher, SettingsFromEnvironment) {
    setenv("TAVRIN_SSL_CERT", "/tmp/cert.pem", 1);
    // An empty key counts as unset, so a certificate alone leaves the scheme at http.
    setenv("TAVRIN_SSL_KEY", "", 1);
    setenv("TAVRIN_PORT", "9999", 1);
    setenv("TAVRIN_HOST", "0.0.0.0", 1);
    auto s = launcher::settings_from_env();
    EXPECT_EQ(s.scheme(), "http");
    EXPECT_EQ(s.url(), "http://0.0.0.0:9999");
    setenv("TAVRIN_SSL_KEY", "/tmp/key.pem", 1);
    EXPECT_EQ(launcher::settings_from_env().url(), "https://0.0.0.0:9999");
    for (auto* k : {"TAVRIN_SSL_CERT", "TAVRIN_SSL_KEY", "TAVRIN_PORT", "TAVRIN_HOST"}) unsetenv(k);
    EXPECT_EQ(launcher::settings_from_env().url(), "http://127.0.0.1:9741");
}
