// White-space collapsing: the result has no white space at either end, no
// two spaces in a row, and collapsing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result_and_text/text.hpp"
#include "web_orvik_engine/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string collapsed = web_orvik_engine::collapse_white_space(text);
  if (web_orvik_engine::collapse_white_space(collapsed) != collapsed ||
      collapsed.find("  ") != std::string::npos || collapsed.starts_with(' ') ||
      collapsed.ends_with(' ') || result_and_text::trim_white_space(collapsed) != collapsed) {
    __builtin_trap();
  }
  return 0;
}
