/*
 * Splits a proxy setting into what a CONNECT needs, and decides from the host's text alone, with
 * no name look-up, whether a request skips the proxy. parse_proxy leaves the syntax to parse_url,
 * then adds the limits that only a proxy has. bypasses_proxy tests for loopback first, then walks
 * the list entry by entry until one matches. The two share no state and may be called in either
 * order.
 */
#include "fetch/proxy.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>

#include "fetch/basic_authorization.hpp"
#include "result_and_text/text.hpp"
#include "self_update/url.hpp"

namespace self_update {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kDefaultProxyPort = "1080";

bool is_loopback_host(std::string_view host) {
  boost::system::error_code error;
  // The error overload makes a host that is no address an ordinary case: it falls through to the
  // name test instead of throwing.
  const auto address = asio::ip::make_address(std::string(host), error);
  if (!error) {
    return address.is_loopback();
  }
  const std::string name = result_and_text::ascii_lower_case(host);
  return name == "localhost" || name.ends_with(".localhost");
}

// Whether `address` lies in `entry` written as a network in CIDR form
// ("10.99.0.0/24", "::1/128"), as curl reads no_proxy.
bool in_network(const asio::ip::address& address, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) {
    return false;
  }
  boost::system::error_code error;
  const auto network = asio::ip::make_address(std::string(entry.substr(0, slash)), error);
  const auto prefix = result_and_text::parse_unsigned_decimal(entry.substr(slash + 1));
  // The families must agree before bits are compared, because an IPv4 address and an IPv6 network
  // could share leading bytes by chance. A signed prefix such as "/+8" is refused here.
  if (error || !prefix || entry[slash + 1] == '+' || network.is_v4() != address.is_v4()) {
    return false;
  }
  // An IPv4 address fills the first four bytes and leaves the rest zero, so one loop serves both
  // families.
  const auto bytes_of = [](const asio::ip::address& a) {
    std::array<unsigned char, 16> bytes{};
    if (a.is_v4()) {
      const auto v4 = a.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
      bytes = a.to_v6().to_bytes();
    }
    return bytes;
  };
  const std::size_t bits = network.is_v4() ? 32 : 128;
  // Keeps bit / 8 inside the family's bytes in the loop below.
  if (*prefix > bits) {
    return false;
  }
  const auto mine = bytes_of(address);
  const auto theirs = bytes_of(network);
  for (std::size_t bit = 0; bit < *prefix; ++bit) {
    const unsigned mask = 0x80U >> (bit % 8);
    if ((mine[bit / 8] & mask) != (theirs[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

}  // namespace

UpdateResult<Proxy> parse_proxy(std::string_view url) {
  const std::string full =
      url.find("://") == std::string_view::npos ? "http://" + std::string(url) : std::string(url);
  const UpdateResult<ParsedUrl> parsed = parse_url(full);
  if (!parsed) {
    return UpdateError("invalid proxy URL: " + shown_url(full));
  }
  if (parsed->scheme != "http") {
    return UpdateError("unsupported proxy URL (only http:// proxies are): " + shown_url(full));
  }
  // parse_url lets port 0 through, but nothing can be connected to there.
  if (!parsed->port.empty() && result_and_text::parse_unsigned_decimal(parsed->port) == 0U) {
    return UpdateError("invalid proxy URL: " + shown_url(full));
  }
  Proxy proxy{.host = parsed->host,
              .port = parsed->port.empty() ? std::string(kDefaultProxyPort) : parsed->port,
              .authorization = parsed->has_userinfo
                                   ? basic_authorization(parsed->user, parsed->password)
                                   : std::string()};
  return proxy;
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  if (is_loopback_host(host)) {
    return true;
  }
  std::string name = result_and_text::ascii_lower_case(host);
  if (name.ends_with('.')) {
    name.pop_back();
  }
  boost::system::error_code not_an_address;
  // The error doubles as the flag for a host that is a name; it picks the kind of matching for
  // each entry below.
  const auto address = asio::ip::make_address(name, not_an_address);
  constexpr std::string_view kSeparators = ", \t";
  while (!no_proxy.empty()) {
    const std::size_t end = no_proxy.find_first_of(kSeparators);
    std::string entry = result_and_text::ascii_lower_case(no_proxy.substr(0, end));
    // Without a separator left, end + 1 would wrap to 0, nothing would be removed and the loop
    // would not end.
    no_proxy.remove_prefix(end == std::string_view::npos ? no_proxy.size() : end + 1);
    if (entry.empty()) {
      continue;
    }
    if (entry == "*") {
      return true;
    }
    // "[::1]" is compared as "::1", since make_address takes no brackets.
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    // An address matches only itself or a network that holds it: "99.0.1"
    // is no suffix of 10.99.0.1, as a name's parent domain would be.
    if (!not_an_address) {
      boost::system::error_code not_an_entry_address;
      const auto entry_address = asio::ip::make_address(entry, not_an_entry_address);
      if ((!not_an_entry_address && entry_address == address) || in_network(address, entry)) {
        return true;
      }
      continue;
    }
    if (entry.starts_with('.')) {
      entry.erase(0, 1);
    }
    if (entry.ends_with('.')) {
      entry.pop_back();
    }
    // The added dot keeps the match on a label boundary: "example.com" covers "a.example.com" but
    // not "badexample.com". An entry of "." is empty by now and matches nothing.
    if (!entry.empty() && (name == entry || name.ends_with("." + entry))) {
      return true;
    }
  }
  return false;
}

}  // namespace self_update
