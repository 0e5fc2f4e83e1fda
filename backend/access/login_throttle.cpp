/*
 * Counts failed logins for each user name and locks a name out for a growing delay. The state sits
 * in one map behind one mutex. Nothing here stops a login by itself: the caller has to ask
 * locked() first, then report the outcome through failed() or succeeded().
 */
#include "backend/access/login_throttle.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "backend/core/mutex.hpp"

namespace tavrin::access {
namespace {

struct NameState {
    std::deque<LoginThrottle::Clock::time_point> failures;  // within the window
    // The default is the clock's epoch, which reads as not locked.
    LoginThrottle::Clock::time_point locked_until{};
    LoginThrottle::Clock::time_point last_failure{};
    int lockouts = 0;
};

// Names that guessing spreads over must not grow the table without bound.
constexpr size_t kMaxNames = 10000;
// A name quiet this long starts again with the shortest delay.
constexpr std::chrono::minutes kForget{15};

// The state is file-wide rather than in LoginThrottle, so separate instances would share it.
core::Mutex g_mu;
std::unordered_map<std::string, NameState> g_names GUARDED_BY(g_mu);

void prune(LoginThrottle::Clock::time_point now) REQUIRES(g_mu) {
    for (auto it = g_names.begin(); it != g_names.end();) {
        bool quiet = it->second.locked_until <= now && now - it->second.last_failure > LoginThrottle::kWindow;
        it = quiet ? g_names.erase(it) : std::next(it);
    }
}

}  // namespace

std::optional<long long> LoginThrottle::locked(const std::string& username, Clock::time_point now) {
    core::MutexLock lock(g_mu);
    auto it = g_names.find(username);
    if (it == g_names.end() || it->second.locked_until <= now) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.locked_until - now).count();
    // Rounds up to whole seconds: 1500 ms left gives 2, and 2000 ms also gives 2.
    return (left + 999) / 1000;
}

void LoginThrottle::failed(const std::string& username, Clock::time_point now) {
    core::MutexLock lock(g_mu);
    if (g_names.size() >= kMaxNames && !g_names.count(username)) prune(now);
    if (g_names.size() >= kMaxNames) return;
    auto& st = g_names[username];
    // Has to run before last_failure is overwritten, or the quiet time would come out as zero.
    if (st.lockouts > 0 && now - st.last_failure > kForget) st.lockouts = 0;
    st.last_failure = now;
    while (!st.failures.empty() && now - st.failures.front() > kWindow) st.failures.pop_front();
    st.failures.push_back(now);
    if (static_cast<int>(st.failures.size()) < kMaxFailures) return;
    // Doubles from 2 seconds: 2, 4, 8 and so on to 256 at the eighth lock-out; the ninth would be
    // 512 and is capped at 300. Limiting the exponent to 16 keeps the shift in range however high
    // lockouts climbs.
    auto delay = kFirstDelay * (1LL << std::min(st.lockouts, 16));
    st.locked_until = now + std::min<std::chrono::seconds>(delay, kMaxDelay);
    ++st.lockouts;
    // The next lock-out needs five new failures.
    st.failures.clear();
}

void LoginThrottle::succeeded(const std::string& username) {
    core::MutexLock lock(g_mu);
    g_names.erase(username);
}

void LoginThrottle::clear() {
    core::MutexLock lock(g_mu);
    g_names.clear();
}

LoginThrottle& login_throttle() {
    static LoginThrottle t;
    return t;
}

}  // namespace tavrin::access
