/*
 * Decides whether a Host or Origin value names this server. The constructor gathers the accepted
 * names into two sets, and the later checks only read them, all ending in authority_allowed. Plain
 * names match together with the server's own port, while entries given with a port match as a
 * whole. Both sides are compared in lower case with IPv6 in brackets, so a name stored in another
 * form would never match.
 */
#include "backend/http/host_policy.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tavrin::http {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string bracketed(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.append(1, '[').append(s).append(1, ']');
    return out;
}

// "::1" -> "[::1]"; names and IPv4 addresses stay as they are.
std::string as_host_name(const std::string& host) {
    // A colon was found, so the text is not empty and front() is valid.
    if (host.find(':') != std::string::npos && host.front() != '[') return bracketed(host);
    return host;
}

bool is_wildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]"; }

void add_interface_addresses(std::set<std::string>& names) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!a->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
            names.insert(buf);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;  // would need a zone in the URL
            inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
            names.insert(bracketed(lower(buf)));
        }
    }
    freeifaddrs(list);
}

void add_machine_names(std::set<std::string>& names) {
    // The zeroed buffer and the length one short of it keep the name terminated even when it is
    // cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !*host) return;
    names.insert(lower(host));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
        if (res && res->ai_canonname) names.insert(lower(res->ai_canonname));
        freeaddrinfo(res);
    }
}

}  // namespace

bool is_loopback_address(const std::string& host) {
    std::string h = lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

std::vector<std::string> allowed_hosts_setting() {
    std::vector<std::string> out;
    const char* v = std::getenv("TAVRIN_ALLOWED_HOSTS");
    if (!v) return out;
    std::string all = v;
    size_t pos = 0;
    // With <= the text after the last comma is read too; "a," gives "a" and an empty item, which
    // is dropped.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) comma = all.size();
        auto item = trim(all.substr(pos, comma - pos));
        // The constructor calls front() on each entry, so none may be empty.
        if (!item.empty()) out.push_back(lower(item));
        pos = comma + 1;
    }
    return out;
}

HostPolicy::HostPolicy(const std::string& bind_host, int port, bool tls, const std::vector<std::string>& extra)
    : port_(port), tls_(tls) {
    names_ = {"127.0.0.1", "localhost", "[::1]"};
    // On loopback neither the machine's names nor `extra` are added.
    if (is_loopback_address(bind_host)) return;
    if (is_wildcard(bind_host)) add_interface_addresses(names_);
    else names_.insert(lower(as_host_name(bind_host)));
    add_machine_names(names_);
    for (const auto& e : extra) {
        // "name:port" and "[v6]:port" name one authority; anything else is a name on our port.
        bool with_port = e.front() == '[' ? e.find("]:") != std::string::npos
                                          : std::count(e.begin(), e.end(), ':') == 1;
        // "app.lan:8443" has one colon and is kept whole; "2001:db8::1" has three and becomes the
        // name "[2001:db8::1]".
        if (with_port) authorities_.insert(lower(e));
        else names_.insert(lower(as_host_name(e)));
    }
}

bool HostPolicy::authority_allowed(const std::string& authority) const {
    std::string a = lower(authority);
    if (a.empty()) return false;
    // Tested before the port is split off, so such an entry may carry a port other than port_.
    if (authorities_.count(a)) return true;
    std::string name = a;
    std::optional<std::string> port;
    if (a.front() == '[') {
        auto close = a.find(']');
        if (close == std::string::npos) return false;
        name = a.substr(0, close + 1);
        if (close + 1 < a.size()) {
            if (a[close + 1] != ':') return false;
            port = a.substr(close + 2);
        }
    } else if (auto colon = a.find(':'); colon != std::string::npos) {
        name = a.substr(0, colon);
        port = a.substr(colon + 1);
    }
    if (!names_.count(name)) return false;
    // Without a port the scheme's default is meant, so plain "localhost" passes only when we
    // listen on 80, or on 443 with TLS.
    if (!port) return port_ == (tls_ ? 443 : 80);
    // Compared as text: "08080" or an empty port does not match 8080.
    return *port == std::to_string(port_);
}

bool HostPolicy::host_allowed(const std::string& host_header) const { return authority_allowed(trim(host_header)); }

bool HostPolicy::origin_allowed(const std::string& origin) const {
    std::string o = lower(trim(origin));
    std::string scheme = tls_ ? "https://" : "http://";
    if (o.rfind(scheme, 0) != 0) return false;
    // A path left on the origin would end up in the name or port and fail the match.
    return authority_allowed(o.substr(scheme.size()));
}

std::optional<std::string> HostPolicy::origin_of_url(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos) return std::nullopt;
    auto end = url.find_first_of("/?#", sep + 3);
    return url.substr(0, end);
}

}  // namespace tavrin::http
