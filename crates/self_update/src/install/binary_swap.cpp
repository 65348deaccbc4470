#include "install/binary_swap.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "install/directory_trust.hpp"
#include "install/update_lock.hpp"
#include "os_error.hpp"
#include "result_and_text/text.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCapabilityAttribute = "security.capability";
// struct vfs_ns_cap_data, the largest form of the attribute, is 24 bytes.
constexpr std::size_t kMaxCapabilityBytes = 64;

using fd_io::FileDescriptor;

// Names of files that live only while a swap or a rollback of one process
// runs: "<prefix><process id><suffix>".
constexpr std::string_view kStagingPrefix = ".update_new_";
constexpr std::string_view kBackupCopyPrefix = ".update_backup_";
constexpr std::string_view kRollbackPrefix = ".rollback_";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix) ||
      name.size() < prefix.size() + kTemporarySuffix.size()) {
    return false;
  }
  name = name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
  return result_and_text::parse_unsigned_decimal(name).has_value();
}

fs::path temporary_path(const fs::path& directory, std::string_view prefix) {
  return directory / fmt::format("{}{}{}", prefix, ::getpid(), kTemporarySuffix);
}

// Reads the executable's file capabilities (the raw security.capability
// value) into `value`, empty when it has none or the file system keeps none;
// the system's error when they cannot be read.
std::error_code read_capability(const fs::path& executable, std::string& value) {
  value.assign(kMaxCapabilityBytes, '\0');
  const ssize_t size =
      ::lgetxattr(executable.c_str(), kCapabilityAttribute, value.data(), value.size());
  if (size < 0) {
    value.clear();
    return errno == ENODATA || errno == ENOTSUP ? std::error_code() : last_os_error();
  }
  value.resize(static_cast<std::size_t>(size));
  return {};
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

// Whether the file at `path` carries the immutable or append-only flag
// (chattr +i, +a), which no rename may replace.
bool is_immutable(const fs::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  return file.get() >= 0 && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (static_cast<unsigned>(flags) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The new backup: a second name of the running program (a hard link), or a
// copy of it where the file system has no hard links, made under a name of
// its own and renamed over the old backup, which stays until then.
std::error_code make_backup(const fs::path& executable, const fs::path& backup,
                            const struct stat& status, SwapFiles& files) {
  const fs::path fresh = temporary_path(executable.parent_path(), kBackupCopyPrefix);
  if (const std::error_code linked = files.link(executable, fresh)) {
    // An immutable or append-only program refuses a link with EPERM too,
    // and could not be replaced either: no copy is made of it.
    if (!is_unsupported_operation(linked) || is_immutable(executable)) {
      return linked;
    }
    return copy_program(executable, backup, status, files);
  }
  const std::error_code error = files.rename(fresh, backup);
  // A rename between two names of one file (a backup that is already the
  // program's second name, after a killed swap) leaves both: the fresh name
  // goes either way.
  files.remove(fresh);
  return error;
}

// The swap once the staging file is written: the backup, then one rename
// that replaces the program, whose name holds a program at every moment,
// whenever the process is killed.
UpdateResult<void> install(const fs::path& staging, const fs::path& executable,
                           const fs::path& backup, const struct stat& status, SwapFiles& files) {
  if (const std::error_code error = make_backup(executable, backup, status, files)) {
    files.remove(staging);
    struct stat taken {};
    const bool planted = ::lstat(backup.c_str(), &taken) == 0 &&
                         (taken.st_uid != ::geteuid() || !S_ISREG(taken.st_mode));
    return os_failure("Failed to rename currently running executable to .old" +
                          (planted ? planted_note(backup) : std::string()),
                      error);
  }
  if (const std::error_code error = files.rename(staging, executable)) {
    files.remove(staging);
    files.remove(backup);
    return os_failure("Failed to swap new binary into place, rolled back: " + error.message(),
                      error);
  }
  return {};
}

// Whether a file of another user stands at `path` in a sticky directory that
// this user does not own, where it could be neither removed nor replaced.
bool is_held_by_another(const fs::path& path, const struct stat& directory) {
  struct stat status {};
  const uid_t self = ::geteuid();
  return (directory.st_mode & S_ISVTX) != 0 && self != 0 && directory.st_uid != self &&
         ::lstat(path.c_str(), &status) == 0 && status.st_uid != self;
}

}  // namespace

fs::path rollback_staging_path(const fs::path& directory) {
  return temporary_path(directory, kRollbackPrefix);
}

// The staging file gets the executable's permission bits, so that the swap
// never installs a program that cannot run, and its owner and group where
// the process may set them (a privileged update does not take the program
// over; an unprivileged one installs a file of its own, as it could anyway).
// It reaches the disk before any rename, so that a crash cannot leave an
// empty program in place. O_EXCL | O_NOFOLLOW: whatever another user planted
// at the name is neither written through nor followed.
std::error_code SwapFiles::create_file(const fs::path& path, std::string_view bytes,
                                       const struct stat& like, FileDescriptor& file) {
  FileDescriptor written(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (written.get() < 0) {
    return last_os_error();
  }
  if (const std::error_code error = fd_io::write_all(written.get(), bytes)) {
    return error;
  }
  // Only a privileged process may give a file away; any other keeps it.
  if (::fchown(written.get(), like.st_uid, like.st_gid) != 0 && errno != EPERM) {
    return last_os_error();
  }
  if (::fchmod(written.get(), like.st_mode & 07777U) != 0) {
    return last_os_error();
  }
  if (const std::error_code error = flush(written.get())) {
    return error;
  }
  // The same file again, read-only, through the kernel's own link to the
  // open file: its name may lead elsewhere by now. Without a writer left
  // open it can be executed.
  FileDescriptor reading(
      ::open(fmt::format("/proc/self/fd/{}", written.get()).c_str(), O_RDONLY | O_CLOEXEC));
  if (reading.get() < 0) {
    return last_os_error();
  }
  if (!written.close()) {
    return last_os_error();
  }
  file = std::move(reading);
  return {};
}

std::error_code SwapFiles::flush(int descriptor) {
  if (::fsync(descriptor) != 0) {
    return last_os_error();
  }
  return {};
}

// Set last: writing the file or changing its owner clears the attribute.
std::error_code SwapFiles::set_capability(int descriptor, std::string_view capability) {
  if (::fsetxattr(descriptor, kCapabilityAttribute, capability.data(), capability.size(), 0) != 0) {
    return last_os_error();
  }
  return flush(descriptor);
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

std::error_code SwapFiles::sync_directory(const fs::path& directory) {
  const FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0 || ::fsync(handle.get()) != 0) {
    return last_os_error();
  }
  return {};
}

std::error_code copy_program(const fs::path& from, const fs::path& to, const struct stat& like,
                             SwapFiles& files) {
  const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (source.get() < 0 || ::fstat(source.get(), &status) != 0) {
    return last_os_error();
  }
  std::string bytes;
  if (const std::error_code error =
          fd_io::read_at_most(source.get(), static_cast<std::size_t>(status.st_size), bytes)) {
    return error;
  }
  std::string capability;
  if (const std::error_code error = read_capability(from, capability)) {
    return error;
  }
  // Under a name of its own first: the backup name never holds half a copy.
  const fs::path copy = temporary_path(to.parent_path(), kBackupCopyPrefix);
  FileDescriptor written(-1);
  std::error_code error = files.create_file(copy, bytes, like, written);
  if (!error && !capability.empty()) {
    error = files.set_capability(written.get(), capability);
  }
  if (!error) {
    error = files.rename(copy, to);
  }
  if (error) {
    files.remove(copy);
  }
  return error;
}

void tidy_leftovers(const fs::path& executable, uid_t owner, SwapFiles& files,
                    const PreviousProgramCheck& is_previous_program) {
  const fs::path directory = executable.parent_path();
  const fs::path backup = backup_path(executable);
  const std::string hold_prefix = hold_path(executable).filename().string() + ".";
  const std::string trust_prefix = trust_path(executable).filename().string() + ".";
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const bool staging = is_temporary_name(name, kStagingPrefix);
    const bool rolling_back = is_temporary_name(name, kRollbackPrefix);
    if (!staging && !rolling_back && !is_temporary_name(name, kBackupCopyPrefix) &&
        !is_temporary_name(name, hold_prefix) && !is_temporary_name(name, trust_prefix)) {
      continue;
    }
    struct stat status {};
    if (::lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_uid != owner && status.st_uid != ::geteuid())) {
      continue;
    }
    // A swap killed after an exchange of older versions, or a rollback
    // killed between its renames, left the previous program here alone.
    struct stat taken {};
    if ((staging || rolling_back) && ::lstat(backup.c_str(), &taken) != 0 && errno == ENOENT) {
      const FileDescriptor file(::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (file.get() >= 0 &&
          (rolling_back || (is_previous_program && is_previous_program(file.get()))) &&
          !files.rename(entry->path(), backup)) {
        continue;
      }
    }
    files.remove(entry->path());
  }
}

void tidy_leftovers_if_idle(const RunningExecutable& executable,
                            const PreviousProgramCheck& is_previous_program) {
  const fs::path directory = executable.path.parent_path();
  // Another swap at work holds the lock, and its files are no leftovers.
  const UpdateResult<UpdateLock> lock =
      take_update_lock(directory / kLockName, std::chrono::milliseconds(0), kLockBusy, {});
  if (!lock) {
    return;
  }
  SwapFiles files;
  tidy_leftovers(executable.path, owner_of(executable.path), files, is_previous_program);
}

UpdateResult<void> check_swap_possible(const UpdateResult<RunningExecutable>& executable) {
  if (!executable) {
    return UpdateError("Failed to resolve current running executable path", executable.error());
  }
  const fs::path directory = executable->path.parent_path();
  struct stat program {};
  struct stat folder {};
  if (::lstat(executable->path.c_str(), &program) != 0 ||
      ::lstat(directory.c_str(), &folder) != 0) {
    return os_failure("Cannot look at " + executable->path.string(), last_os_error());
  }
  if (auto trusted = check_directory_trust(directory, program.st_uid); !trusted) {
    return trusted.error();
  }
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return os_failure(
        fmt::format("Cannot write in {}, where the new program would be put", directory.string()),
        last_os_error());
  }
  for (const fs::path& needed : {backup_path(executable->path), hold_path(executable->path),
                                 trust_path(executable->path), directory / kLockName}) {
    if (is_held_by_another(needed, folder)) {
      return UpdateError(fmt::format(
          "A name that the update needs is taken{}, and this user may not remove it from the "
          "shared directory {}",
          planted_note(needed), directory.string()));
    }
  }
  return check_update_lock(directory / kLockName);
}

UpdateResult<std::uint64_t> bytes_a_swap_writes(const RunningExecutable& executable,
                                                std::uint64_t image_size) {
  struct stat program {};
  if (::stat(executable.path.c_str(), &program) != 0) {
    return UpdateError(last_os_error().message());
  }
  const fs::path probe = temporary_path(executable.path.parent_path(), kBackupCopyPrefix);
  if (::link(executable.path.c_str(), probe.c_str()) == 0) {
    (void)::unlink(probe.c_str());
    return image_size;
  }
  const std::error_code linked = last_os_error();
  if (!is_unsupported_operation(linked)) {
    return image_size;  // the swap's own link will say why
  }
  return image_size + static_cast<std::uint64_t>(program.st_size);
}

UpdateResult<Swapped> swap_into_place(std::string_view image, const RunningExecutable& executable,
                                      SwapFiles& files, const SwapOptions& options) {
  const fs::path directory = executable.path.parent_path();
  if (directory.empty()) {
    return UpdateError("Cannot determine parent directory of current executable");
  }
  struct stat program {};
  if (::lstat(executable.path.c_str(), &program) == 0) {
    if (auto trusted = check_directory_trust(directory, program.st_uid); !trusted) {
      return trusted.error();
    }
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
      return Swapped{.way = Swapped::Way::kByAnotherUpdate};
    }
    return UpdateError(std::string(kReplacedMeanwhile));
  }
  // Dropping a privilege that the operator gave the program would go
  // unnoticed until it is needed.
  std::string capability;
  if (const std::error_code error = read_capability(executable.path, capability)) {
    return os_failure(std::string(kCapabilityLost), error);
  }

  tidy_leftovers(executable.path, status.st_uid, files, options.is_previous_program);
  const fs::path staging = temporary_path(directory, kStagingPrefix);
  FileDescriptor staged(-1);
  if (const std::error_code error = files.create_file(staging, image, status, staged)) {
    if (error != std::errc::file_exists) {
      // A partial image is of no use and may keep the disk full.
      files.remove(staging);
      return os_failure("Failed to write new binary to staging path", error);
    }
    return os_failure("Failed to write new binary to staging path" + planted_note(staging), error);
  }
  if (!capability.empty()) {
    if (const std::error_code error = files.set_capability(staged.get(), capability)) {
      files.remove(staging);
      return os_failure(std::string(kCapabilityLost), error);
    }
  }
  if (options.check_staged) {
    if (UpdateResult<void> starts = options.check_staged(staged.get(), staging); !starts) {
      files.remove(staging);
      return starts.error();
    }
  }
  // Read-only, and its bytes already flushed through the writer: closing
  // it loses nothing, whatever close() says.
  (void)staged.close();

  const fs::path backup = backup_path(executable.path);
  UpdateResult<void> installed = install(staging, executable.path, backup, status, files);
  if (!installed) {
    return installed.error();
  }
  // The new program is in place whatever the flush says: a failure to
  // flush is told, not taken for a failed swap.
  return Swapped{.way = Swapped::Way::kNow, .unflushed = files.sync_directory(directory)};
}

}  // namespace self_update
