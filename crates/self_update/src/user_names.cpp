/*
 * Answers questions about a user number by reading /etc/passwd afresh on each call, with nothing
 * cached. passwd_entry() splits the matching line into fields; the name and home lookups each move
 * one field out of that vector and fall back when it comes back empty.
 */
#include "user_names.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "result_and_text/text.hpp"

namespace self_update {
namespace {

constexpr std::size_t kMaxPasswdBytes = std::size_t{4} << 20U;

// The fields of the /etc/passwd line of `uid`
// (name:password:uid:gid:gecos:home:shell), empty when there is none.
std::vector<std::string> passwd_entry(uid_t uid) {
  std::string passwd;
  // O_NONBLOCK keeps the open from hanging should the path be a FIFO with no writer.
  const fd_io::FileDescriptor file(::open("/etc/passwd", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0 || fd_io::read_at_most(file.get(), kMaxPasswdBytes, passwd)) {
    return {};
  }
  std::string_view rest = passwd;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack its newline: for "a\nb" the second pass has 1 byte left but asks for
    // 2, and removing more than is left would be undefined.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    std::vector<std::string> fields;
    for (std::string_view left = line;;) {
      const std::size_t colon = left.find(':');
      // Empty fields are kept, so "a::0" gives three fields and the uid stays at index 2.
      fields.emplace_back(left.substr(0, colon));
      if (colon == std::string_view::npos) {
        break;
      }
      left.remove_prefix(colon + 1);
    }
    constexpr std::size_t kUidField = 2;
    if (fields.size() > kUidField && !fields.front().empty() &&
        result_and_text::parse_unsigned_decimal(fields[kUidField]) == uid) {
      return fields;
    }
  }
  return {};
}

}  // namespace

std::string user_name(uid_t uid) {
  std::vector<std::string> entry = passwd_entry(uid);
  return entry.empty() ? fmt::format("uid {}", uid) : std::move(entry.front());
}

uid_t owner_of(const std::filesystem::path& path) {
  struct stat status {};
  // stat() follows symbolic links, so the owner is that of the target.
  return ::stat(path.c_str(), &status) == 0 ? status.st_uid : ::geteuid();
}

std::string home_directory(uid_t uid) {
  constexpr std::size_t kHomeField = 5;
  std::vector<std::string> entry = passwd_entry(uid);
  return entry.size() > kHomeField ? std::move(entry[kHomeField]) : std::string();
}

}  // namespace self_update
