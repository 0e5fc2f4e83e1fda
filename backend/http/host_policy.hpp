#pragma once
// Which Host and Origin values name this server. A browser sends both; a page of another site
// (or a DNS name rebound to our address) gives itself away by one of them.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::http {

class HostPolicy {
public:
    HostPolicy() = default;
    // Bound to loopback: 127.0.0.1, localhost and [::1]. Bound elsewhere also that address, the
    // machine's host names (and, on a wildcard address, its interface addresses) and `extra`.
    HostPolicy(const std::string& bind_host, int port, bool tls, const std::vector<std::string>& extra);

    // A Host header value ("name:port"; the port may be left out when it is the scheme's default).
    bool host_allowed(const std::string& host_header) const;
    // An Origin value ("scheme://name:port"); "null" and other schemes are foreign.
    bool origin_allowed(const std::string& origin) const;
    // The origin part of a Referer URL, when it has one.
    static std::optional<std::string> origin_of_url(const std::string& url);

    const std::set<std::string>& names() const { return names_; }

private:
    bool authority_allowed(const std::string& authority) const;
    std::set<std::string> names_;         // lower case; IPv6 in brackets
    std::set<std::string> authorities_;   // entries of `extra` given with a port
    int port_ = 0;
    bool tls_ = false;
};

// The comma-separated names of TAVRIN_ALLOWED_HOSTS.
std::vector<std::string> allowed_hosts_setting();

bool is_loopback_address(const std::string& host);

}  // namespace tavrin::http
