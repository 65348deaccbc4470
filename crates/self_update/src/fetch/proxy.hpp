// HTTPS through an HTTP proxy, as curl goes through one: which proxy, and
// which hosts go direct. The client opens the CONNECT tunnel to the origin,
// with TLS to the origin inside it.
#pragma once

#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

struct Proxy {
  std::string host;  // decoded, without brackets
  std::string port;
  std::string authorization;  // the Proxy-Authorization value; empty without credentials
};

// Reads a proxy URL as curl does: "http://[user:password@]host[:port]", the
// scheme optional, the port 1080 when none is given. Fails, with a message
// that shows the URL without its password, for anything else.
[[nodiscard]] UpdateResult<Proxy> parse_proxy(std::string_view url);

// Whether a request to `host` goes direct: loopback hosts always, and hosts
// that `no_proxy` names: "*" for every host, or a list separated by commas,
// spaces or tabs of names (each also standing for its subdomains, a leading
// or trailing dot allowed), IP addresses and networks in CIDR form
// ("10.99.0.0/24", "::1/128"), compared without regard to case, as curl
// compares them. An address host matches only an address entry equal to
// it or a network that holds it, never a name's suffix rule.
[[nodiscard]] bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace self_update
