#include "posix_io/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace posix_io {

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
      if (::poll(&watched, 1, -1) < 0 && errno != EINTR) {
        return {errno, std::generic_category()};
      }
    } else if (errno != EINTR) {
      return {errno, std::generic_category()};
    }
  }
  return {};
}

}  // namespace posix_io
