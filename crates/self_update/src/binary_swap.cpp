#include "binary_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "file_owner.hpp"
#include "result_and_text/text.hpp"
#include "update_lock.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCapabilityAttribute = "security.capability";
// struct vfs_ns_cap_data, the largest form of the attribute, is 24 bytes.
constexpr std::size_t kMaxCapabilityBytes = 64;

using fd_io::FileDescriptor;

// Staging files are named ".update_new_<process id>.tmp".
constexpr std::string_view kStagingPrefix = ".update_new_";
constexpr std::string_view kStagingSuffix = ".tmp";

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix)) {
    return false;
  }
  name = name.substr(kStagingPrefix.size(),
                     name.size() - kStagingPrefix.size() - kStagingSuffix.size());
  return result_and_text::parse_unsigned_decimal(name).has_value();
}

// Under the lock, a staging file is the leftover of a swap that was killed:
// it may hold a whole image, or the previous program after an exchange, and
// no later swap of that process will come for it. Only regular files of the
// program's owner or of this user are removed; a link, or another user's
// file in a shared directory, stays.
void remove_leftovers(const fs::path& directory, uid_t owner, SwapFiles& files) {
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!is_staging_name(entry->path().filename().native())) {
      continue;
    }
    struct stat status {};
    if (::lstat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_uid == owner || status.st_uid == ::geteuid())) {
      files.remove(entry->path());
    }
  }
}

// The executable's file capabilities (the raw security.capability value),
// empty when it has none or the file system keeps none.
UpdateResult<std::string> capability_of(const fs::path& executable) {
  std::string value(kMaxCapabilityBytes, '\0');
  const ssize_t size =
      ::lgetxattr(executable.c_str(), kCapabilityAttribute, value.data(), value.size());
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) {
      return std::string();
    }
    return UpdateError(last_os_error().message());
  }
  value.resize(static_cast<std::size_t>(size));
  return value;
}

bool is_same_file(const struct stat& status, const RunningExecutable& executable) {
  return status.st_dev == executable.device && status.st_ino == executable.inode;
}

// Whether the file at `path` (never through a link) holds `image`.
bool holds_bytes(const fs::path& path, const struct stat& status, std::string_view image) {
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != image.size()) {
    return false;
  }
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string bytes;
  return file.get() >= 0 && !fd_io::read_at_most(file.get(), image.size(), bytes) && bytes == image;
}

// ": <path> is taken by a file of <owner>" when something another process
// planted stands at a name the swap needs, so that the operator knows what
// to remove; empty when nothing stands there.
std::string planted_note(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return {};
  }
  return fmt::format(": {} is taken by a file of {}", path.string(), user_name(status.st_uid));
}

// The swap once the staging file is written: link, exchange or two renames.
UpdateResult<void> install(const fs::path& staging, const fs::path& executable,
                           const fs::path& backup, SwapFiles& files) {
  const auto first_step_failed = [&](const std::error_code& error) -> UpdateResult<void> {
    files.remove(staging);
    return os_failure("Failed to rename currently running executable to .old" +
                          (error == std::errc::file_exists ? planted_note(backup) : std::string()),
                      error);
  };
  const auto last_step_failed = [&](const std::error_code& error) -> UpdateResult<void> {
    files.remove(staging);
    return os_failure("Failed to swap new binary into place, rolled back: " + error.message(),
                      error);
  };
  // The way back failed too: the previous program stays where it now is, and
  // the line says where.
  const auto not_rolled_back = [&](const std::error_code& error,
                                   const fs::path& previous) -> UpdateResult<void> {
    return os_failure(fmt::format("Failed to swap new binary into place, not rolled back: the "
                                  "previous program is at {}: {}",
                                  previous.string(), error.message()),
                      error);
  };

  // The backup becomes a second name of the running program, and one rename
  // replaces the program: there is always a program at its path.
  const std::error_code linked = files.link(executable, backup);
  if (!linked) {
    if (const std::error_code error = files.rename(staging, executable)) {
      files.remove(backup);
      return last_step_failed(error);
    }
    return {};
  }
  if (!is_unsupported_operation(linked)) {
    return first_step_failed(linked);
  }

  // Without hard links: exchange the two names, then name the old program.
  const std::error_code exchanged = files.exchange(staging, executable);
  if (!exchanged) {
    if (const std::error_code error = files.rename(staging, backup)) {
      // The staging name holds the previous program now.
      if (files.exchange(staging, executable)) {
        return not_rolled_back(error, staging);
      }
      return last_step_failed(error);
    }
    return {};
  }
  if (!is_unsupported_operation(exchanged)) {
    return first_step_failed(exchanged);
  }

  // Neither: for a moment the program is only at the backup name.
  if (const std::error_code error = files.rename(executable, backup)) {
    return first_step_failed(error);
  }
  if (const std::error_code error = files.rename(staging, executable)) {
    if (files.rename(backup, executable)) {
      files.remove(staging);  // the new image; the previous program is the backup
      return not_rolled_back(error, backup);
    }
    return last_step_failed(error);
  }
  return {};
}

}  // namespace

std::error_code last_os_error() { return {errno, std::generic_category()}; }

UpdateError os_failure(std::string message, const std::error_code& cause) {
  return UpdateError(std::move(message), UpdateError(cause.message()));
}

bool is_unsupported_operation(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::too_many_links ||
         error == std::errc::operation_not_supported || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported;
}

fs::path backup_path(const fs::path& executable) {
  const std::string name = executable.filename().string();
  if (name.empty() || !result_and_text::is_valid_utf8(name)) {
    return executable.parent_path() / "app.old";
  }
  return executable.parent_path() / (name + ".old");
}

// The staging file gets the executable's permission bits, so that the swap
// never installs a program that cannot run, and its owner and group where
// the process may set them (a privileged update does not take the program
// over; an unprivileged one installs a file of its own, as it could anyway).
// It reaches the disk before any rename, so that a crash cannot leave an
// empty program in place. O_EXCL | O_NOFOLLOW: whatever another user planted
// at the name is neither written through nor followed.
std::error_code SwapFiles::create_file(const fs::path& path, std::string_view bytes,
                                       const struct stat& like) {
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return last_os_error();
  }
  if (const std::error_code error = fd_io::write_all(file.get(), bytes)) {
    return error;
  }
  // Only a privileged process may give a file away; any other keeps it.
  if (::fchown(file.get(), like.st_uid, like.st_gid) != 0 && errno != EPERM) {
    return last_os_error();
  }
  if (::fchmod(file.get(), like.st_mode & 07777U) != 0) {
    return last_os_error();
  }
  if (const std::error_code error = flush(file.get())) {
    return error;
  }
  if (!file.close()) {
    return last_os_error();
  }
  return {};
}

std::error_code SwapFiles::flush(int descriptor) {
  if (::fsync(descriptor) != 0) {
    return last_os_error();
  }
  return {};
}

// Set last: writing the file or changing its owner clears the attribute.
std::error_code SwapFiles::set_capability(const fs::path& path, std::string_view capability) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0 ||
      ::fsetxattr(file.get(), kCapabilityAttribute, capability.data(), capability.size(), 0) != 0) {
    return last_os_error();
  }
  return flush(file.get());
}

std::error_code SwapFiles::link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return last_os_error();
  }
  return {};
}

std::error_code SwapFiles::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_os_error();
  }
  return {};
}

std::error_code SwapFiles::exchange(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return last_os_error();
  }
  return {};
}

void SwapFiles::remove(const fs::path& path) {
  // unlink() removes a symbolic link itself, never its target.
  (void)::unlink(path.c_str());
}

void SwapFiles::sync_directory(const fs::path& directory) {
  const FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() >= 0) {
    ::fsync(handle.get());
  }
}

UpdateResult<void> check_swap_possible(const UpdateResult<RunningExecutable>& executable) {
  if (!executable) {
    return UpdateError("Failed to resolve current running executable path", executable.error());
  }
  const fs::path directory = executable->path.parent_path();
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return os_failure(
        fmt::format("Cannot write in {}, where the new program would be put", directory.string()),
        last_os_error());
  }
  return check_update_lock(directory / kLockName);
}

UpdateResult<Swapped> swap_into_place(std::string_view image, const RunningExecutable& executable,
                                      SwapFiles& files, const SwapOptions& options) {
  const fs::path directory = executable.path.parent_path();
  if (directory.empty()) {
    return UpdateError("Cannot determine parent directory of current executable");
  }

  const UpdateResult<UpdateLock> lock =
      take_update_lock(directory / kLockName, options.lock_patience, kLockBusy, options.waiting);
  if (!lock) {
    return lock.error();
  }
  // Another process of the same program file may have swapped it while this
  // one waited: then its update is installed, and the backup it made must
  // not be overwritten.
  struct stat status {};
  if (::lstat(executable.path.c_str(), &status) != 0) {
    return UpdateError(std::string(errno == ENOENT ? kGoneMeanwhile : kReplacedMeanwhile));
  }
  if (!is_same_file(status, executable)) {
    if (holds_bytes(executable.path, status, image)) {
      return Swapped::kByAnotherUpdate;
    }
    return UpdateError(std::string(kReplacedMeanwhile));
  }
  // Dropping a privilege that the operator gave the program would go
  // unnoticed until it is needed.
  const UpdateResult<std::string> capability = capability_of(executable.path);
  if (!capability) {
    return UpdateError(std::string(kCapabilityLost), capability.error());
  }

  remove_leftovers(directory, status.st_uid, files);
  const fs::path staging =
      directory / fmt::format("{}{}{}", kStagingPrefix, ::getpid(), kStagingSuffix);
  if (const std::error_code error = files.create_file(staging, image, status)) {
    if (error != std::errc::file_exists) {
      // A partial image is of no use and may keep the disk full.
      files.remove(staging);
      return os_failure("Failed to write new binary to staging path", error);
    }
    return os_failure("Failed to write new binary to staging path" + planted_note(staging), error);
  }
  if (!capability->empty()) {
    if (const std::error_code error = files.set_capability(staging, *capability)) {
      files.remove(staging);
      return os_failure(std::string(kCapabilityLost), error);
    }
  }
  if (options.check_staged) {
    if (UpdateResult<void> starts = options.check_staged(staging); !starts) {
      files.remove(staging);
      return starts.error();
    }
  }

  const fs::path backup = backup_path(executable.path);
  files.remove(backup);
  UpdateResult<void> installed = install(staging, executable.path, backup, files);
  if (!installed) {
    return installed.error();
  }
  files.sync_directory(directory);
  return Swapped::kNow;
}

}  // namespace self_update
