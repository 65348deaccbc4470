// The one reading of a URL that the updater acts on: the request, its
// credentials, the transport rule's host check and every line that shows a
// URL all come from parse_url, so that no two of them can read one text two
// ways; a URL read once is handed on in its parsed form. Nothing here throws
// but for memory.
#pragma once

#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

struct ParsedUrl {
  std::string text;            // the URL as written
  std::string shown;           // as lines show it (shown_url)
  std::string scheme;          // as written
  bool named_host = false;     // a registered name, not an IP literal
  std::string host;            // decoded, without brackets
  std::string port;            // as written; empty when the URL names none
  std::string path_and_query;  // "/" at least
  bool has_userinfo = false;
  bool has_password = false;  // the userinfo holds a ":", even before nothing
  std::string user;           // decoded
  std::string password;       // decoded
};

// Reads an absolute URL with an authority ("scheme://authority/..."):
// refuses an authority that holds more than one "@" (which parsers read in
// different ways), a host that is not a plain name or an IP address, and a
// port that is not a number from 0 to 65535. The messages never repeat a
// part of a URL that holds a "@" anywhere, where a password may stand.
[[nodiscard]] UpdateResult<ParsedUrl> parse_url(std::string_view text);

// `text` as lines show it: a URL that parse_url reads, with its password
// (if any) as "***"; any other text that holds a "@", as its scheme and
// "***" alone ("https://***", or "***" without a scheme); anything else as
// it is.
[[nodiscard]] std::string shown_url(std::string_view text);

}  // namespace self_update
