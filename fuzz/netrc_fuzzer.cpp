// The netrc reader: a commented-out line, before the text or after it,
// changes nothing that the text says, as curl reads comments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch/netrc.hpp"

namespace {

// What a parse came to, as one text that two parses can be compared by: its
// error, or the logins it gives a few hosts and users.
std::string described(const self_update::UpdateResult<self_update::Netrc>& netrc) {
  if (!netrc) {
    return "error: " + netrc.error().message();
  }
  std::string text;
  for (const std::string_view host : {"h", "other", "planted"}) {
    for (const std::string_view user : {"", "a"}) {
      for (const bool use_default : {false, true}) {
        const auto login = netrc->lookup(host, user, use_default);
        text += !login ? "error" : !*login ? "none" : (*login)->user + '\0' + (*login)->password;
        text += '\n';
      }
    }
  }
  return text;
}

constexpr std::string_view kCommentedOut = "# machine planted login planted password x";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string read = described(self_update::parse_netrc(text));
  if (described(self_update::parse_netrc(std::string(kCommentedOut) + "\n" + text)) != read) {
    __builtin_trap();
  }
  if (described(self_update::parse_netrc(text + "\n" + std::string(kCommentedOut))) != read) {
    __builtin_trap();
  }
  return 0;
}
