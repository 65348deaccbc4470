// Domain lower-casing: ASCII text maps letter by letter, and lower-casing
// twice changes nothing more for valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result_and_text/text.hpp"
#include "web_orvik_engine/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string lowered = web_orvik_engine::lower_case(text);
  bool ascii = true;
  for (const char c : text) {
    // Plain char may be signed; without the cast, byte 0xC3 would be negative and pass as ASCII.
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  // ASCII text has one right answer that can be worked out without the library: "A-Z1" must give
  // "a-z1". Other text has no such simple model, so it meets only the repeat check below.
  if (ascii) {
    std::string expected(text);
    for (char& c : expected) {
      c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lowered != expected) {
      __builtin_trap();
    }
  }
  if (result_and_text::is_valid_utf8(text) && web_orvik_engine::lower_case(lowered) != lowered) {
    __builtin_trap();
  }
  return 0;
}
