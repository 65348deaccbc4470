#include "binary_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "web_orvik_engine/text.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() { return {errno, std::generic_category()}; }

UpdateError os_failure(std::string message, const std::error_code& cause) {
  return UpdateError(std::move(message), UpdateError(cause.message()));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

std::string backup_name(const fs::path& executable) {
  const std::string name = executable.filename().string();
  if (name.empty() || !web_orvik_engine::is_valid_utf8(name)) {
    return "app.old";
  }
  return name + ".old";
}

// All tasks share one staging name per process.
std::mutex& swap_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The staging file gets the executable's permission bits, so that the swap
// never installs a program that cannot run, and reaches the disk before any
// rename, so that a crash cannot leave an empty program in place.
std::error_code SwapFiles::write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return last_os_error();
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0 || !file.close()) {
    return last_os_error();
  }
  return {};
}

std::error_code SwapFiles::rename(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

void SwapFiles::remove(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void SwapFiles::sync_directory(const fs::path& directory) {
  const FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() >= 0) {
    ::fsync(handle.get());
  }
}

UpdateResult<void> swap_into_place(std::string_view image, const fs::path& executable,
                                   SwapFiles& files) {
  const fs::path directory = executable.parent_path();
  if (directory.empty()) {
    return UpdateError("Cannot determine parent directory of current executable");
  }
  struct stat status {};
  if (::stat(executable.c_str(), &status) != 0) {
    return os_failure("Failed to resolve current running executable path", last_os_error());
  }

  const std::lock_guard lock(swap_mutex());
  const fs::path staging = directory / fmt::format(".update_new_{}.tmp", ::getpid());
  if (const std::error_code error = files.write_file(staging, image, status.st_mode & 07777U)) {
    // A partial image is of no use and may keep the disk full.
    files.remove(staging);
    return os_failure("Failed to write new binary to staging path", error);
  }

  const fs::path backup = directory / backup_name(executable);
  files.remove(backup);
  if (const std::error_code error = files.rename(executable, backup)) {
    files.remove(staging);
    return os_failure("Failed to rename currently running executable to .old", error);
  }
  if (const std::error_code error = files.rename(staging, executable)) {
    (void)files.rename(backup, executable);
    files.remove(staging);
    return os_failure("Failed to swap new binary into place, rolled back: " + error.message(),
                      error);
  }
  files.sync_directory(directory);
  return {};
}

}  // namespace self_update
