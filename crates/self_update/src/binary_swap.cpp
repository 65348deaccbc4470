#include "binary_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/write_all.hpp"
#include "web_orvik_engine/text.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() { return {errno, std::generic_category()}; }

UpdateError os_failure(std::string message, const std::error_code& cause) {
  return UpdateError(std::move(message), UpdateError(cause.message()));
}

using fd_io::FileDescriptor;

std::string backup_name(const fs::path& executable) {
  const std::string name = executable.filename().string();
  if (name.empty() || !web_orvik_engine::is_valid_utf8(name)) {
    return "app.old";
  }
  return name + ".old";
}

// Errors by which a file system says that it has no such operation, rather
// than that this one failed: the swap then takes its next way.
bool unsupported(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::too_many_links ||
         error == std::errc::operation_not_supported || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported;
}

// The directory's advisory lock, held for as long as the descriptor is open.
// flock() locks belong to the open file description, so tasks of one
// process exclude each other as other processes do.
using DirectoryLock = FileDescriptor;

// Takes the directory's lock. Anyone who may read the directory may hold
// it, so it is waited for `patience` at most; fails with the operating
// system's error, or with a time-out.
UpdateResult<DirectoryLock> lock_directory(const fs::path& directory,
                                           std::chrono::milliseconds patience) {
  DirectoryLock handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0) {
    return UpdateError(last_os_error().message());
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return UpdateError(last_os_error().message());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return UpdateError(std::make_error_code(std::errc::timed_out).message());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return handle;
}

bool is_same_file(const struct stat& status, const RunningExecutable& executable) {
  return status.st_dev == executable.device && status.st_ino == executable.inode;
}

// The swap once the staging file is written: link, exchange or two renames.
UpdateResult<void> install(const fs::path& staging, const fs::path& executable,
                           const fs::path& backup, SwapFiles& files) {
  const auto first_step_failed = [&](const std::error_code& error) -> UpdateResult<void> {
    files.remove(staging);
    return os_failure("Failed to rename currently running executable to .old", error);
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
  if (!unsupported(linked)) {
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
  if (!unsupported(exchanged)) {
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
  if (::fchmod(file.get(), like.st_mode & 07777U) != 0 || ::fsync(file.get()) != 0 ||
      !file.close()) {
    return last_os_error();
  }
  return {};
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

UpdateResult<void> swap_into_place(std::string_view image, const RunningExecutable& executable,
                                   SwapFiles& files, std::chrono::milliseconds lock_patience) {
  const fs::path directory = executable.path.parent_path();
  if (directory.empty()) {
    return UpdateError("Cannot determine parent directory of current executable");
  }

  const UpdateResult<DirectoryLock> lock = lock_directory(directory, lock_patience);
  if (!lock) {
    return UpdateError("Failed to write new binary to staging path", lock.error());
  }
  // Another process of the same program file may have swapped it while this
  // one waited: then its update is installed, and the backup it made must
  // not be overwritten.
  struct stat status {};
  if (::lstat(executable.path.c_str(), &status) != 0 || !is_same_file(status, executable)) {
    return UpdateError(std::string(kReplacedMeanwhile));
  }

  const fs::path staging = directory / fmt::format(".update_new_{}.tmp", ::getpid());
  // A leftover of an earlier process with this id; in a shared directory,
  // another user's file stays, and the exclusive creation below fails.
  files.remove(staging);
  if (const std::error_code error = files.create_file(staging, image, status)) {
    if (error != std::errc::file_exists) {
      // A partial image is of no use and may keep the disk full.
      files.remove(staging);
    }
    return os_failure("Failed to write new binary to staging path", error);
  }

  const fs::path backup = directory / backup_name(executable.path);
  files.remove(backup);
  UpdateResult<void> installed = install(staging, executable.path, backup, files);
  if (installed) {
    files.sync_directory(directory);
  }
  return installed;
}

}  // namespace self_update
