#include "console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {

void Console::line(std::string_view text) const {
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\n');

  std::string_view pending = buffer;
  while (!pending.empty()) {
    const ssize_t written = ::write(fd_, pending.data(), pending.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FatalError(fmt::format("failed writing to {}: {}", stream_name_, std::strerror(errno)));
    }
    pending.remove_prefix(static_cast<std::size_t>(written));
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
