// Credentials from a netrc file, as curl and git read it, so that a password
// need not stand on the command line, where every local user can read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "self_update/http_client.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

// A netrc file's text, looked up as curl 7.88 looks it up.
struct Netrc {
  std::string text;
  // Why no entry of the file may be used ("The netrc file <path> may be
  // used by its group or by others"); empty when they may. The lookups
  // below read the entries all the same, so that a caller can tell a host
  // that has one.
  std::string unsafe;

  // The login for `host` (names compared without regard to ASCII case): the
  // first entry for it, or when `use_default` the "default" entry, in the
  // order of the file, that gives both a login and a password; else what the
  // file's last entry gave, when it is one for the host; nullopt when that
  // is neither. With a `user` (the URL's), an entry speaks for it only when
  // it names that login or none, and never hands it another login's
  // password. Keywords are read without regard to ASCII case. Fails on a
  // quoted token that does not end on its line. Never throws but for memory.
  [[nodiscard]] UpdateResult<std::optional<Login>> lookup(std::string_view host,
                                                          std::string_view user,
                                                          bool use_default) const;

  // lookup(), where a text that breaks the syntax gives no login.
  [[nodiscard]] std::optional<Login> login_for(std::string_view host, std::string_view user,
                                               bool use_default) const;
};

// The most of a netrc file that is read: 64 KiB.
inline constexpr std::size_t kMaxNetrcBytes = std::size_t{64} << 10U;

// Takes netrc text: whitespace-separated tokens on lines, a token in double
// quotes taking spaces and the escapes \", \\, \n, \r and \t and ending on
// its line, a "#" that begins a token commenting out the rest of its line;
// "machine NAME", "default", "login", "password" (any other word is passed
// over), and "macdef NAME" outside an entry, whose body up to the next empty
// line is skipped. Fails on a quoted token that does not end on its line.
// Never throws but for memory.
[[nodiscard]] UpdateResult<Netrc> parse_netrc(std::string_view text);

// Where the netrc file is looked for.
struct NetrcLocation {
  std::string path;  // empty: nowhere
  bool named_by_netrc = false;
};

// The file that $NETRC names, else $HOME/.netrc, else .netrc in the home
// that the password file gives this user when HOME is unset or empty, as
// curl looks for it. Never throws but for memory.
[[nodiscard]] NetrcLocation netrc_location();

// The netrc file at netrc_location(); no file there is an empty Netrc, and
// so is a .netrc in a home that this user may not reach.
// A file that its group or others may use is read, with its `unsafe`
// reason. Fails, naming the file, when it is not a regular file (a FIFO is
// never waited on), when it is larger than kMaxNetrcBytes, cannot be read
// or cannot be parsed. Never throws.
[[nodiscard]] UpdateResult<Netrc> read_netrc();

}  // namespace self_update
