#include "self_update/shown_text.hpp"

#include <fmt/core.h>

#include "result_and_text/text.hpp"

namespace self_update {

std::string shown_on_one_line(std::string_view text) {
  const std::string controls_shown = result_and_text::show_control_characters(text);
  std::string_view rest = controls_shown;
  std::string line;
  line.reserve(rest.size());
  while (!rest.empty()) {
    // U+2028 to U+202E and U+2066 to U+2069 are E2 80 A8..AE and E2 81 A6..A9.
    if (rest.size() >= 3 && rest[0] == '\xE2') {
      const auto second = static_cast<unsigned char>(rest[1]);
      const auto third = static_cast<unsigned char>(rest[2]);
      const unsigned code = 0x2000U + ((second & 0x3FU) << 6U) + (third & 0x3FU);
      if ((second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
          (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        line += fmt::format("\\u{{{:04x}}}", code);
        rest.remove_prefix(3);
        continue;
      }
    }
    // A byte that begins no well-formed UTF-8 sequence is shown as \xNN:
    // alone, 0x9B is CSI to a terminal that reads 8-bit controls.
    const auto lead = static_cast<unsigned char>(rest.front());
    const std::size_t length = lead < 0x80U ? 1 : lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : 2;
    if (lead >= 0x80U &&
        (length > rest.size() || !result_and_text::is_valid_utf8(rest.substr(0, length)))) {
      line += fmt::format("\\x{:02x}", lead);
      rest.remove_prefix(1);
      continue;
    }
    line += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return line;
}

std::vector<std::string> cause_lines(const UpdateError& error) {
  std::vector<std::string> lines;
  // Starts at the first cause; the message of `error` itself is not among the lines.
  for (const UpdateError* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    lines.push_back("  cause: " + shown_on_one_line(cause->message()));
  }
  return lines;
}

}  // namespace self_update
