/*
 * Works out the application and data folders and keeps both in one state guarded by a shared
 * mutex. The first call that needs either of them configures the state, and the getters return
 * copies taken under the lock. The other locations are built from these two on each call, so they
 * follow a later configure_paths or set_base_dir.
 */
#include "backend/core/paths.hpp"

#include <cstdlib>
#include <unistd.h>

#include "backend/core/mutex.hpp"

namespace tavrin::paths {
namespace {

// An unset variable and an empty one give the same result, so callers fall back to their default
// for both.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home_dir() {
    auto h = env("HOME");
    return h.empty() ? fs::path(".") : fs::path(h);
}

fs::path executable_dir() {
    std::error_code ec;
    // Where this link cannot be read, the empty path tells detect_base_dir that the location is
    // unknown.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// An installed program keeps data/ beside the executable; a development build finds it at the
// source root it was compiled from.
fs::path detect_base_dir() {
    auto exe = executable_dir();
    std::error_code ec;
    if (!exe.empty() && fs::is_directory(exe / "data", ec)) return exe;
#ifdef TAVRIN_SOURCE_ROOT
    return fs::path(TAVRIN_SOURCE_ROOT);
#else
    return exe.empty() ? fs::current_path() : exe;
#endif
}

struct State {
    core::SharedMutex mu;
    fs::path base GUARDED_BY(mu);
    fs::path data GUARDED_BY(mu);
    bool configured GUARDED_BY(mu) = false;
};

State& state() {
    static State s;
    return s;
}

void ensure_configured() {
    auto& s = state();
    {
        // The shared lock must end with this block: configure_paths takes the same mutex
        // exclusively and would deadlock if it were still held here.
        core::SharedLock lock(s.mu);
        if (s.configured) return;
    }
    configure_paths();
}

}  // namespace

fs::path get_data_dir() {
    auto explicit_dir = env("TAVRIN_DATA_DIR");
    // An explicit folder is used as given, without APP_NAME appended.
    if (!explicit_dir.empty()) return fs::path(explicit_dir);
#if defined(_WIN32)
    auto local = env("LOCALAPPDATA");
    fs::path base = local.empty() ? home_dir() / "AppData" / "Local" : fs::path(local);
#elif defined(__APPLE__)
    fs::path base = home_dir() / "Library" / "Application Support";
#else
    auto xdg = env("XDG_DATA_HOME");
    fs::path base = xdg.empty() ? home_dir() / ".local" / "share" : fs::path(xdg);
#endif
    return base / APP_NAME;
}

void configure_paths() {
    auto& s = state();
    core::ExclusiveLock lock(s.mu);
    // A base that is already set stays, so a folder given to set_base_dir survives another
    // configure_paths; the data folder is worked out anew each time.
    if (s.base.empty()) s.base = detect_base_dir();
    s.data = get_data_dir();
    s.configured = true;
}

void set_base_dir(const fs::path& dir) {
    ensure_configured();
    auto& s = state();
    core::ExclusiveLock lock(s.mu);
    s.base = dir;
}

fs::path base_dir() {
    ensure_configured();
    auto& s = state();
    core::SharedLock lock(s.mu);
    return s.base;
}

fs::path data_dir() {
    ensure_configured();
    auto& s = state();
    core::SharedLock lock(s.mu);
    return s.data;
}

fs::path bundle_dir() { return base_dir() / "data"; }
fs::path db_path() { return data_dir() / "tavrin.db"; }
fs::path template_dir() { return base_dir() / "backend" / "templates"; }
fs::path fonts_dir() {
    auto installed = base_dir() / "fonts";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
#ifdef TAVRIN_FONT_DIR
    return fs::path(TAVRIN_FONT_DIR);
#else
    return installed;
#endif
}
fs::path i18n_dir() { return base_dir() / "tavrin-prototype" / "src" / "i18n"; }

// A frontend folder wins over the built prototype when both exist.
std::optional<fs::path> get_frontend_dir() {
    std::error_code ec;
    auto base = base_dir();
    if (fs::is_directory(base / "frontend", ec)) return base / "frontend";
    if (fs::is_directory(base / "tavrin-prototype" / "dist", ec)) return base / "tavrin-prototype" / "dist";
    return std::nullopt;
}

}  // namespace tavrin::paths
