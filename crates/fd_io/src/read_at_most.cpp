/*
 * Reads in chunks of at most 64 KiB and counts what it took, so that the caller can tell a full
 * source from an oversized one by length alone.
 */
#include "fd_io/read_at_most.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace fd_io {

std::error_code read_at_most(int fd, std::size_t limit, std::string& bytes) {
  std::array<char, std::size_t{64} << 10U> chunk{};
  std::size_t taken = 0;
  while (taken <= limit) {
    // Written so that a limit of SIZE_MAX does not wrap.
    const std::size_t room = limit - taken;
    // The extra byte shows an excess: with a limit of 10 the first read asks for 11, and getting
    // them ends the loop.
    const std::size_t wanted = room < chunk.size() ? room + 1 : chunk.size();
    const ssize_t got = ::read(fd, chunk.data(), wanted);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return {errno, std::generic_category()};
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace fd_io
