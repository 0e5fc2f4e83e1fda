#pragma once
// Slows down password guessing: after five failed logins for one user name within a minute,
// logins for that name are refused for a short delay that doubles with every further lock-out.
// Held in memory only; a successful login resets the name.
#include <chrono>
#include <optional>
#include <string>

namespace tavrin::access {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kFirstDelay{2};
    static constexpr std::chrono::seconds kMaxDelay{300};

    // The seconds left while the name is locked out, nothing otherwise.
    std::optional<long long> locked(const std::string& username, Clock::time_point now = Clock::now());
    void failed(const std::string& username, Clock::time_point now = Clock::now());
    void succeeded(const std::string& username);
    void clear();
};

LoginThrottle& login_throttle();

}  // namespace tavrin::access
