#pragma once
// The executable's start sequence: one instance, the server on its own thread, the browser, and
// a platform presence (tray, Dock) or a plain wait.
#include <string>

namespace tavrin::launcher {

struct Settings {
    int port = 9741;
    std::string host = "127.0.0.1";
    std::string ssl_cert;  // empty counts as absent
    std::string ssl_key;
    std::string scheme() const { return !ssl_cert.empty() && !ssl_key.empty() ? "https" : "http"; }
    std::string url() const { return scheme() + "://" + host + ":" + std::to_string(port); }
};

Settings settings_from_env();

bool _port_in_use(int port);
bool _already_running(const Settings& s);
bool _wait_for_server(int port, double timeout_seconds = 15.0);
void _open_url(const std::string& url);

int main_sequence();

// Platform presence: true when it ran (and ended), false when it is unavailable here.
bool _run_windows_app(const Settings& s);
bool _run_macos_app(const Settings& s);

}  // namespace tavrin::launcher
