// The update announcement reader: any bytes give an announcement or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/update_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto metadata = self_update::parse_update_metadata(text);
  if (!metadata.ok() && metadata.error().message().empty()) {
    __builtin_trap();
  }
  return 0;
}
