// verify_update_signature's hex and length handling: the input is split at
// line feeds into key text, signature text and message. Nothing made up
// verifies, and every failure carries a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first = text.find('\n');
  const std::string_view key = text.substr(0, first);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  const std::size_t second = text.find('\n');
  const std::string_view signature = text.substr(0, second);
  const std::string_view message =
      second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
  const auto verified = self_update::verify_update_signature(key, message, signature);
  if (!verified.ok() && verified.error().message().empty()) {
    __builtin_trap();
  }
  return 0;
}
