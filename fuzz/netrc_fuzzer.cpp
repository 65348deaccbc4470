// The netrc reader: a commented-out line, before the text or after it,
// changes nothing that the text says, as curl reads comments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "netrc.hpp"

namespace {

// What a parse came to, as one text that two parses can be compared by.
std::string described(const self_update::UpdateResult<self_update::Netrc>& netrc) {
  if (!netrc) {
    return "error: " + netrc.error().message();
  }
  std::string text;
  for (const self_update::NetrcEntry& entry : netrc->entries) {
    text += entry.machine + '\0' + entry.login + '\0' + entry.password + '\n';
  }
  return text;
}

constexpr std::string_view kCommentedOut = "# machine h login planted password x";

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
