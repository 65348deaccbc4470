/*
 * Writes in a loop that drops from the view what the kernel took, so a short write simply
 * continues with the rest; write_line() builds its buffer and goes through the same loop.
 */
#include "fd_io/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fd_io {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Readiness only: a reader that has gone away or an error shows in the
      // next write.
      pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
      // A timeout of -1 waits without end. An interrupted wait is no error: the loop just tries
      // the write again.
      if (::poll(&watched, 1, -1) < 0 && errno != EINTR) {
        return {errno, std::generic_category()};
      }
    } else if (errno != EINTR) {
      return {errno, std::generic_category()};
    }
  }
  return {};
}

std::error_code write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return write_all(fd, line);
}

}  // namespace fd_io
