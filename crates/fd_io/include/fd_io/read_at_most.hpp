// Reading a file descriptor up to a bound, as the announcement, the signing
// key and the image need it.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace fd_io {

// Appends to `bytes` what `fd` yields until its end, but never more than one
// byte past `limit`: a result longer than `limit` tells a source that is too
// large, without reading a device or a pipe for ever. A read that a signal
// interrupted is retried. Returns the error of the first read that failed
// otherwise (EISDIR, EIO, EBADF, ...), with what came before it appended; an
// empty error_code at the end of the source or past the bound.
[[nodiscard]] std::error_code read_at_most(int fd, std::size_t limit, std::string& bytes);

}  // namespace fd_io
