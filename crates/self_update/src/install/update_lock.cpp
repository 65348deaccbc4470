#include "install/update_lock.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "os_error.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetryInterval{20};

UpdateError open_failure(const fs::path& path) {
  const std::error_code error = last_os_error();
  return os_failure(fmt::format("Failed to take the update lock {}", path.string()), error);
}

bool is_private_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077U) == 0;
}

// What keeps the file from being this user's private lock.
std::string why_not_private(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) {
    return "it is a symbolic link, not a file";
  }
  if (S_ISFIFO(status.st_mode)) {
    return "it is a FIFO, not a file";
  }
  if (S_ISDIR(status.st_mode)) {
    return "it is a directory, not a file";
  }
  if (!S_ISREG(status.st_mode)) {
    return "it is not a regular file";
  }
  if (status.st_uid != ::geteuid()) {
    return fmt::format("it belongs to {}, not to this user ({})", user_name(status.st_uid),
                       user_name(::geteuid()));
  }
  return fmt::format(
      "its mode is {:04o}, and a lock must be this user's alone to read and write (0600)",
      status.st_mode & 07777U);
}

// Names what is wrong with the file, so that the operator knows whom to ask
// or what to remove.
UpdateError not_a_private_lock(const fs::path& path, const struct stat& status) {
  return UpdateError(fmt::format(
      "Failed to take the update lock {}: {}; when no update is running, removing it fixes this",
      path.string(), why_not_private(status)));
}

// Opens the lock file, making it when there is none. A file that vanishes
// between the two opens was released by its holder: none is open then, and
// the caller tries again.
UpdateResult<std::optional<fd_io::FileDescriptor>> open_lock_file(const fs::path& path) {
  fd_io::FileDescriptor made(
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.get() >= 0) {
    return std::optional<fd_io::FileDescriptor>(std::move(made));
  }
  if (errno != EEXIST) {
    return open_failure(path);
  }
  // O_NONBLOCK: a FIFO planted at the name must not block the open.
  fd_io::FileDescriptor existing(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (existing.get() >= 0) {
    return std::optional<fd_io::FileDescriptor>(std::move(existing));
  }
  if (errno == ELOOP) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0) {
      return not_a_private_lock(path, link);
    }
    errno = ELOOP;
  }
  if (errno != ENOENT) {
    return open_failure(path);
  }
  return std::optional<fd_io::FileDescriptor>();
}

}  // namespace

UpdateLock::~UpdateLock() {
  if (file_.get() >= 0) {
    // Removed while held: a waiter that opened this file sees, once it gets
    // the lock, that the name no longer leads to it, and starts over.
    (void)::unlink(path_.c_str());
  }
}

UpdateResult<void> check_update_lock(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return open_failure(path);
  }
  if (!is_private_file(status)) {
    return not_a_private_lock(path, status);
  }
  return {};
}

UpdateResult<UpdateLock> take_update_lock(const fs::path& path, std::chrono::milliseconds patience,
                                          std::string_view busy_message,
                                          const std::function<void()>& waiting) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool said_waiting = false;
  while (true) {
    UpdateResult<std::optional<fd_io::FileDescriptor>> opened = open_lock_file(path);
    if (!opened) {
      return opened.error();
    }
    if (*opened) {
      fd_io::FileDescriptor& file = **opened;
      struct stat held {};
      if (::fstat(file.get(), &held) != 0) {
        return open_failure(path);
      }
      if (!is_private_file(held)) {
        return not_a_private_lock(path, held);
      }
      if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
          return UpdateLock(path, std::move(file));
        }
        continue;  // its holder removed it meanwhile; the name is free again
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return open_failure(path);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return UpdateError(std::string(busy_message));
    }
    if (!said_waiting && waiting) {
      said_waiting = true;
      waiting();
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace self_update
