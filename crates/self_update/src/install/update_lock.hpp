// The lock that serialises swaps in one directory: a private file of the
// updating user, so that no other user can hold it and stall an update.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "fd_io/file_descriptor.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

// Held while it lives; removes its file when it goes, while still holding it.
class UpdateLock {
 public:
  UpdateLock(std::filesystem::path path, fd_io::FileDescriptor file)
      : path_(std::move(path)), file_(std::move(file)) {}
  ~UpdateLock();
  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  UpdateLock& operator=(UpdateLock&&) = delete;

 private:
  std::filesystem::path path_;
  fd_io::FileDescriptor file_;
};

// Takes the lock on `path`, creating the file exclusively (mode 0600) or
// opening the one another swap made, never through a link. flock() locks
// belong to the open file description, so tasks of one process exclude each
// other as other processes do. Calls `waiting` (when given) once, as soon as
// another holds the lock, then waits `patience` at most and fails with
// `busy_message`; fails with "Failed to take the update lock <path>" and the
// system's error as its cause when the file cannot be opened, and with
// not_a_private_lock() when it is not a regular file of the process's user
// that only that user may open.
[[nodiscard]] UpdateResult<UpdateLock> take_update_lock(const std::filesystem::path& path,
                                                        std::chrono::milliseconds patience,
                                                        std::string_view busy_message,
                                                        const std::function<void()>& waiting);

// Refuses a lock file that another user could hold or remove, before the
// swap needs it: nothing at `path`, or a private regular file of this user,
// passes. Never follows a link and never waits.
[[nodiscard]] UpdateResult<void> check_update_lock(const std::filesystem::path& path);

}  // namespace self_update
