/*
 * Finds the name for a user id by scanning the passwd file line by line; the first line with that
 * id and a non-empty name wins, and any failure ends in the numeric form.
 */
#include "file_owner.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "result_and_text/text.hpp"

namespace self_update {
namespace {

constexpr std::size_t kMaxPasswdBytes = std::size_t{4} << 20U;

}  // namespace

std::string user_name(uid_t uid) {
  std::string passwd;
  // O_NONBLOCK keeps the open from hanging should the path be a FIFO.
  const fd_io::FileDescriptor file(::open("/etc/passwd", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() >= 0 && !fd_io::read_at_most(file.get(), kMaxPasswdBytes, passwd)) {
    // name:password:uid:...
    std::string_view rest = passwd;
    while (!rest.empty()) {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      // A last line without a newline would otherwise remove one character more than is left.
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) {
        continue;
      }
      const std::size_t third = line.find(':', second + 1);
      // In "alice:x:1000:1000:" the colons at 7 and 12 enclose "1000". Without a third colon the
      // field runs to the end of the line.
      const auto id =
          result_and_text::parse_unsigned_decimal(line.substr(second + 1, third - second - 1));
      if (id && *id == uid && first > 0) {
        return std::string(line.substr(0, first));
      }
    }
  }
  return fmt::format("uid {}", uid);
}

}  // namespace self_update
