#include "console.hpp"

#include "fd_io/write_all.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {

void Console::line(std::string_view text) const {
  if (const std::error_code error = fd_io::write_line(fd_, text)) {
    throw FatalError(fmt::format("failed writing to {}: {}", stream_name_, error.message()));
  }
}

std::string pad_right(std::string_view text, std::size_t width) {
  // fmt pads by display width (wide East Asian characters count twice); the
  // report's columns count code points.
  std::string padded(text);
  const std::size_t length = web_orvik_engine::code_point_count(text);
  if (length < width) {
    padded.append(width - length, ' ');
  }
  return padded;
}

}  // namespace corvantis_hosting
