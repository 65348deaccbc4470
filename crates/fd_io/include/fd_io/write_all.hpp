// Writing a whole buffer to a file descriptor, as the program's lines, the
// updater's staging file and the probe's lines need it.
#pragma once

#include <string_view>
#include <system_error>

namespace fd_io {

// Writes all of `bytes` to `fd`. A write that a signal interrupted is
// retried, and while a non-blocking descriptor is full (EAGAIN) the call
// waits with poll() until it takes more, so that a line is never cut short
// by a reader that is merely slow. Returns the error of the first write that
// failed otherwise (EPIPE, ENOSPC, EBADF, ...), after which part of `bytes`
// may have been written; an empty error_code when all of it was.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes);

// Writes `text` and a line feed as one buffer, as write_all() does.
[[nodiscard]] std::error_code write_line(int fd, std::string_view text);

}  // namespace fd_io
