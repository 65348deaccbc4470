// is_newer_version on two texts split at the first line feed: never newer
// than itself, and never newer both ways.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/version_order.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  const std::string_view current = text.substr(0, split);
  const std::string_view available =
      split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  if (self_update::is_newer_version(current, current)) {
    __builtin_trap();
  }
  if (self_update::is_newer_version(current, available) &&
      self_update::is_newer_version(available, current)) {
    __builtin_trap();
  }
  return 0;
}
