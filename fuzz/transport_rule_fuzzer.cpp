// The transport rule and the one URL reader: a plain-http URL that the rule
// accepts and the client can read names the loopback host itself, with no
// user; a shown URL never carries the password the client would send; and
// it reads back as the same URL with "***" for the password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "self_update/transport_rule.hpp"
#include "self_update/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto parsed = self_update::parse_url(url);
  const std::string shown = self_update::shown_url(url);
  // The authority that the shown text names never holds the password (a
  // query may hold the same characters on its own).
  const std::size_t authority = shown.find("://");
  const std::string shown_authority =
      authority == std::string::npos
          ? shown
          : shown.substr(authority + 3, shown.find_first_of("/?#", authority + 3) - authority - 3);
  if (parsed && !parsed->password.empty() && parsed->password != "***" &&
      shown_authority.find(":" + parsed->password + "@") != std::string::npos) {
    __builtin_trap();
  }
  if (!parsed && url.find('@') != std::string_view::npos && shown.find('@') != std::string::npos) {
    __builtin_trap();
  }
  // The shown form reads back as the same URL, with "***" for a password:
  // hiding the password moves no other part of it.
  if (parsed) {
    const auto reread = self_update::parse_url(parsed->shown);
    if (!reread || reread->scheme != parsed->scheme || reread->host != parsed->host ||
        reread->port != parsed->port || reread->path_and_query != parsed->path_and_query ||
        reread->user != parsed->user || reread->has_password != parsed->has_password ||
        (parsed->has_password && reread->password != "***")) {
      __builtin_trap();
    }
  }
  if (!self_update::is_allowed_download_url(url) || url.starts_with("https://") || !parsed) {
    return 0;
  }
  if (parsed->has_userinfo || (parsed->host != "localhost" && parsed->host != "127.0.0.1")) {
    __builtin_trap();
  }
  return 0;
}
