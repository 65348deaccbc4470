/*
 * Reads a URL into its parts and produces a form of it that can be printed without the password.
 * parse_url finds the authority by hand and accepts the text only if Boost.URL finds the same one,
 * so the masking, which works on the raw text, hides what the parser took as the password.
 * shown_url builds on parse_url and falls back to cruder masking for text that it refuses. Error
 * messages here quote the input only when it holds no "@".
 */
#include "self_update/url.hpp"

#include <boost/url/parse.hpp>
#include <cctype>
#include <utility>

#include "result_and_text/text.hpp"

namespace self_update {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// Characters of a host name that resolution and a Host header can carry
// unchanged; a percent-encoded control character or space must never reach
// a header line.
bool is_plain_host_name(std::string_view host) {
  return !host.empty() && host.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "0123456789.-_") == std::string_view::npos;
}

// The authority as RFC 3986 delimits it: from "//" to the first "/", "?" or
// "#".
std::string_view authority_of(std::string_view text, std::size_t scheme_end) {
  const std::size_t start = scheme_end + kSchemeEnd.size();
  return text.substr(start, text.find_first_of("/?#", start) - start);
}

// A URL that parse_url reads, with its password (if any) as "***".
std::string shown_readable(std::string_view text) {
  const std::size_t scheme_end = text.find(kSchemeEnd);
  const std::size_t start = scheme_end + kSchemeEnd.size();
  const std::string_view authority = authority_of(text, scheme_end);
  const std::size_t at = authority.find('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
    return std::string(text);
  }
  std::string shown(text.substr(0, start + colon + 1));
  shown += "***";
  shown += text.substr(start + at);
  return shown;
}

}  // namespace

UpdateResult<ParsedUrl> parse_url(std::string_view text) {
  const std::size_t scheme_end = text.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) {
    return UpdateError("invalid URL: no scheme://");
  }
  const std::string_view authority = authority_of(text, scheme_end);
  // shown_readable ends the password at the first "@"; with a second one, the rest of a password
  // could be shown.
  if (authority.find('@') != authority.rfind('@')) {
    return UpdateError("invalid URL: more than one @ before the host");
  }
  const bool may_hold_password = text.find('@') != std::string_view::npos;
  const auto parsed = boost::urls::parse_uri(text);
  // Boost.URL must read the same authority, or the two readings differ.
  if (!parsed || parsed->encoded_authority() != authority) {
    return UpdateError(!parsed && !may_hold_password ? "invalid URL: " + parsed.error().message()
                                                     : std::string("invalid URL"));
  }
  ParsedUrl url;
  url.scheme = std::string(parsed->scheme());
  if (authority.empty() || parsed->encoded_host().empty()) {
    return UpdateError("URL has no host");
  }
  switch (parsed->host_type()) {
    case boost::urls::host_type::name:
      url.named_host = true;
      // host() is percent-decoded, so the check below sees "a%20b" as "a b" and refuses it.
      url.host = std::string(parsed->host());
      if (!is_plain_host_name(url.host)) {
        return UpdateError("invalid host name in URL");
      }
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      // The address comes without the brackets that an IPv6 host has in a URL.
      url.host = std::string(parsed->encoded_host_address());
      break;
    default:
      return UpdateError("unsupported host in URL");
  }
  // Boost.URL's port_number() wraps values above 65535, so read the text.
  if (parsed->has_port()) {
    const auto number = result_and_text::parse_unsigned_decimal(parsed->port());
    if (!number || *number > 65535) {
      return UpdateError(may_hold_password ? std::string("invalid port in URL")
                                           : "invalid port in URL: " + std::string(parsed->port()));
    }
    url.port = std::string(parsed->port());
  }
  url.path_and_query = std::string(parsed->encoded_path());
  if (url.path_and_query.empty()) {
    url.path_and_query = "/";
  }
  if (parsed->has_query()) {
    url.path_and_query += "?" + std::string(parsed->encoded_query());
  }
  url.has_userinfo = parsed->has_userinfo();
  url.has_password = parsed->has_password();
  // User and password are decoded here, unlike the path. The two flags above tell an empty value
  // from an absent one.
  url.user = std::string(parsed->user());
  url.password = std::string(parsed->password());
  url.text = std::string(text);
  url.shown = shown_readable(text);
  return url;
}

std::string shown_url(std::string_view text) {
  if (UpdateResult<ParsedUrl> url = parse_url(text)) {
    return std::move(url->shown);
  }
  if (text.find('@') == std::string_view::npos) {
    return std::string(text);
  }
  // Only a scheme as RFC 3986 writes one is shown: anything before "://"
  // could hold the password too.
  const std::size_t scheme_end = text.find(kSchemeEnd);
  const std::string_view scheme = text.substr(0, scheme_end);
  const bool is_scheme = scheme_end != std::string_view::npos && !scheme.empty() &&
                         std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
                         scheme.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                             std::string_view::npos;
  return is_scheme ? std::string(scheme) + "://***" : std::string("***");
}

}  // namespace self_update
