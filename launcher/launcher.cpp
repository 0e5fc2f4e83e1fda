/*
 * Starts the program, or just opens the browser when an instance is already there. The main thread
 * starts one thread that owns the server and another that waits for the port and then opens the
 * browser, and itself stays with the platform presence or the signal wait. The threads share a few
 * atomics, through which the main thread learns how the server fares and asks it to stop.
 * Everything is joined before the application is shut down.
 */
#include "launcher/launcher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend/app/application.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"

extern char** environ;

namespace tavrin::launcher {
namespace {

auto logger() { return log::get("tavrin.launcher"); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

Settings settings_from_env() {
    Settings s;
    // An unset and an empty variable both keep the default. A value that does not start with a
    // number makes std::stoi throw before any thread is started.
    if (auto p = env("TAVRIN_PORT"); !p.empty()) s.port = std::stoi(p);
    if (auto h = env("TAVRIN_HOST"); !h.empty()) s.host = h;
    s.ssl_cert = env("TAVRIN_SSL_CERT");
    s.ssl_key = env("TAVRIN_SSL_KEY");
    return s;
}

// Tests by connecting on the loopback address, so it tells that something listens on the port, not
// what. The same probe serves the check for a running instance and the wait for the new server. If
// no socket can be had, the port counts as free.
bool _port_in_use(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

#if defined(_WIN32)
bool _windows_instance_exists();
void _redirect_windows_output();
#endif

bool _already_running(const Settings& s) {
#if defined(_WIN32)
    // Decided before the server binds, so two quick starts cannot both pass.
    if (_windows_instance_exists()) return true;
#endif
    return _port_in_use(s.port);
}

// Probes first and sleeps afterwards, so a server that is already up is found without delay. The
// steady clock keeps the timeout right when the system time is changed.
bool _wait_for_server(int port, double timeout_seconds) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout_seconds) {
        if (_port_in_use(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

void _open_url(const std::string& url) {
    if (!env("TAVRIN_NO_BROWSER").empty()) {
        logger()->info("TAVRIN_NO_BROWSER set — not opening a browser.");
        return;
    }
#if defined(__APPLE__)
    const char* prog = "open";
#else
    const char* prog = "xdg-open";
#endif
    // No shell: the URL is one argument, never parsed as a command.
    char* argv[] = {const_cast<char*>(prog), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, which is why rc and not errno goes to
    // strerror.
    int rc = posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        logger()->warn("Could not open browser: {}", std::strerror(rc));
        return;
    }
    // Reaps the child so that it does not remain as a zombie, without making the caller wait. The
    // pid is copied because the function returns before the thread ends.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            logger()->warn("Could not open browser: {} exited with {}", "browser opener", WEXITSTATUS(status));
    }).detach();
}

#if !defined(_WIN32)
bool _run_windows_app(const Settings&) { return false; }
#endif
#if !defined(__APPLE__)
bool _run_macos_app(const Settings&) { return false; }
#endif

int main_sequence() {
#if defined(_WIN32)
    _redirect_windows_output();
#endif
    paths::configure_paths();
    Settings s = settings_from_env();
    auto log = logger();

    if (_already_running(s)) {
        log->info("Tavrin already running — opening browser instead of starting a second instance.");
        _open_url(s.url());
        return 0;
    }
    log->info("Starting Tavrin on {} ...", s.url());

    // The signals are taken by the waiting main thread, never by the worker threads.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // New threads inherit the mask, so it must be set before the first one is created. A blocked
    // signal stays pending until sigtimedwait fetches it.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    std::atomic<bool> server_ended{false};
    std::atomic<bool> server_failed{false};
    std::atomic<bool> started{false};
    // Points to the server object on the server thread's stack; null until it is constructed and
    // again after wait() returns.
    std::atomic<app::RunningServer*> running{nullptr};
    app::Application application;

    std::thread server_thread([&] {
        try {
            // Both files are needed, as in Settings::scheme(); with only one the server speaks
            // plain HTTP.
            bool tls = !s.ssl_cert.empty() && !s.ssl_key.empty();
            application.startup();
            // Set before the server is constructed, so that shutdown() also runs when startup()
            // succeeded but the server could not be created.
            started = true;
            app::RunningServer server(application, s.host, s.port, tls ? s.ssl_cert : "", tls ? s.ssl_key : "");
            if (tls) log->info("TLS enabled (cert={})", s.ssl_cert);
            running = &server;
            server.wait();
            running = nullptr;
        } catch (const std::exception& e) {
            // Caught here because an exception leaving a thread function would terminate the
            // process; the flag carries the failure to the exit code.
            log->error("Server failed to start: {}", e.what());
            server_failed = true;
        }
        server_ended = true;
    });
    std::thread([&s, log] {
        if (_wait_for_server(s.port)) {
            log->info("Server ready — opening browser.");
            _open_url(s.url());
        } else {
            log->warn("Server did not start within timeout.");
        }
    }).detach();

#if defined(__APPLE__)
    try {
        _run_macos_app(s);
    } catch (const std::exception& e) {
        log->warn("macOS Cocoa app failed ({}) — running headless.", e.what());
    }
#elif defined(_WIN32)
    try {
        _run_windows_app(s);
    } catch (const std::exception& e) {
        log->warn("Windows tray icon failed ({}) — running headless.", e.what());
    }
#endif

    // Headless wait: a signal or the end of the server thread.
    bool signalled = false;
    // The 200 ms timeout lets the loop notice that the server ended by itself. On a timeout
    // sigtimedwait returns −1, which matches neither signal.
    while (!server_ended) {
        timespec ts{0, 200 * 1000 * 1000};
        int sig = sigtimedwait(&sigs, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) {
            signalled = true;
            break;
        }
    }
    // A signal during start-up stops the server as soon as it exists.
    while (signalled && !server_ended) {
        if (auto* r = running.load()) r->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Joined before shutdown() because the server thread uses the application until it ends.
    server_thread.join();
    if (started) application.shutdown();
    // A failure counts only without a signal: an instance asked to stop during start-up exits with
    // 0.
    if (!signalled && server_failed) return 1;
    return 0;
}

}  // namespace tavrin::launcher
