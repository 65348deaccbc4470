// Credentials from a netrc file, as curl and git read it, so that a password
// need not stand on the command line, where every local user can read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/http_client.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

struct NetrcEntry {
  std::string machine;  // empty for the default entry
  std::string login;
  std::string password;
};

struct Netrc {
  std::vector<NetrcEntry> entries;  // in the file's order

  // The login for `host`: the first machine entry for it (names compared
  // without regard to ASCII case) whose login is `user` when `user` is not
  // empty; failing that, when `use_default`, the default entry, under the
  // same condition on its login. Never throws.
  [[nodiscard]] std::optional<Login> login_for(std::string_view host, std::string_view user,
                                               bool use_default) const;
};

// The most of a netrc file that is read: 64 KiB.
inline constexpr std::size_t kMaxNetrcBytes = std::size_t{64} << 10U;

// Reads netrc text: whitespace-separated tokens, across lines, a token in
// double quotes taking spaces and the escapes \", \\, \n, \r and \t, a
// "#" that begins a token commenting out the rest of its line;
// "machine NAME", "default", "login", "password", "account" (skipped), and
// "macdef NAME" whose body up to the next empty line is skipped. Fails on a
// quoted token that never ends. Never throws.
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
// Fails, naming the file, when it is not a regular file (a FIFO is never
// waited on), when its group or others may use it, when it is larger than
// kMaxNetrcBytes, cannot be read or cannot be parsed. Never throws.
[[nodiscard]] UpdateResult<Netrc> read_netrc();

}  // namespace self_update
