#include "self_update/transport_rule.hpp"

#include "self_update/url.hpp"

namespace self_update {
namespace {

constexpr std::string_view kLoopbackPrefixes[] = {"http://127.0.0.1", "http://localhost"};

}  // namespace

bool is_allowed_download_url(std::string_view url) {
  if (url.starts_with("https://")) {
    return true;
  }
  for (const std::string_view prefix : kLoopbackPrefixes) {
    if (!url.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = url.substr(prefix.size());
    if (!rest.empty() && std::string_view(":/?#").find(rest.front()) == std::string_view::npos) {
      return false;
    }
    // "http://localhost:1@example.com/" passes the prefix test, yet its host
    // is example.com: the URL as the client reads it must name the loopback
    // host itself. One that the client cannot read is never requested, and
    // fails with the reader's reason.
    const auto parsed = parse_url(url);
    return !parsed || (!parsed->has_userinfo &&
                       prefix.substr(std::string_view("http://").size()) == parsed->host);
  }
  return false;
}

}  // namespace self_update
