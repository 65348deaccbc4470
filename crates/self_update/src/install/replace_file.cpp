#include "install/replace_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/write_all.hpp"
#include "os_error.hpp"

namespace self_update {
namespace {

// Staging names tried before the write gives up.
constexpr int kStagingAttempts = 16;

}  // namespace

UpdateResult<void> replace_file(const std::filesystem::path& path, std::string_view text,
                                const std::string& failure) {
  // In a sticky directory another user's file at the name could not be
  // removed: the name has a random part.
  std::random_device random;
  std::filesystem::path staging;
  fd_io::FileDescriptor file(-1);
  for (int attempt = 0; attempt < kStagingAttempts && file.get() < 0; ++attempt) {
    staging = fmt::format("{}.{}{:010}.tmp", path.string(), ::getpid(), random());
    file = fd_io::FileDescriptor(
        ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0 && errno != EEXIST) {
      break;
    }
  }
  if (file.get() < 0) {
    return os_failure(failure, last_os_error());
  }
  if (const std::error_code error = fd_io::write_all(file.get(), text);
      error || ::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0 || !file.close() ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    const UpdateError failed = os_failure(failure, error ? error : last_os_error());
    (void)::unlink(staging.c_str());
    return failed;
  }
  return {};
}

}  // namespace self_update
