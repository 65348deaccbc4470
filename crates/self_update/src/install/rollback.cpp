#include "self_update/rollback.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "caller_hooks.hpp"
#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "install/binary_swap.hpp"
#include "install/kept_file.hpp"
#include "install/replace_file.hpp"
#include "install/rollback.hpp"
#include "install/update_lock.hpp"
#include "os_error.hpp"
#include "result_and_text/text.hpp"
#include "self_update/version_order.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

// A version is a short line; anything longer is no hold of ours.
constexpr std::size_t kMaxHoldBytes = 256;

// Whether a file that sits beside the program may speak for it: a regular
// file of this user, of the program's owner or of root (a rollback made with
// sudo), so that another user of a shared directory cannot plant one.
bool is_trusted(const struct stat& status, uid_t program_owner) {
  return S_ISREG(status.st_mode) &&
         (status.st_uid == ::geteuid() || status.st_uid == program_owner || status.st_uid == 0);
}

// A rollback writes the hold as a file of one name of its own.
bool may_be_hold(const struct stat& status, uid_t program_owner) {
  return !why_not_kept_file(status, program_owner);
}

// Writes the hold whole, so that a crash leaves the old hold or the new
// one, never half of it.
UpdateResult<void> write_hold(const fs::path& executable, std::string_view version) {
  const fs::path path = hold_path(executable);
  return replace_file(path, std::string(version) + "\n",
                      "Failed to record the hold " + path.string());
}

// Whether the file at `backup` is the program's file itself, or holds the
// same bytes.
bool is_same_program(const fs::path& program, const fs::path& backup) {
  struct stat one {};
  struct stat other {};
  if (::lstat(program.c_str(), &one) != 0 || ::lstat(backup.c_str(), &other) != 0) {
    return false;
  }
  if (one.st_dev == other.st_dev && one.st_ino == other.st_ino) {
    return true;
  }
  if (one.st_size != other.st_size) {
    return false;
  }
  const auto bytes_of = [](const fs::path& path, std::size_t size) {
    const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    if (file.get() < 0 || fd_io::read_at_most(file.get(), size, bytes)) {
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(bytes));
  };
  const auto size = static_cast<std::size_t>(one.st_size);
  const std::optional<std::string> first = bytes_of(program, size);
  return first && first == bytes_of(backup, size);
}

// The backup as the rollback may use it, or why not.
UpdateResult<void> check_backup_file(const fs::path& backup, uid_t program_owner) {
  struct stat status {};
  if (::lstat(backup.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return UpdateError(fmt::format(
          "There is no previous program to go back to: {} does not exist", backup.string()));
    }
    return os_failure("Cannot read the previous program " + backup.string(), last_os_error());
  }
  if (S_ISLNK(status.st_mode)) {
    return UpdateError(
        fmt::format("Rollback refused: {} is a symbolic link, not the previous program itself",
                    backup.string()));
  }
  if (!S_ISREG(status.st_mode)) {
    return UpdateError(fmt::format("Rollback refused: {} is not a regular file", backup.string()));
  }
  if (!is_trusted(status, program_owner)) {
    return UpdateError(fmt::format(
        "Rollback refused: {} is not a regular file of the program's owner or of this user (it "
        "belongs to {})",
        backup.string(), user_name(status.st_uid)));
  }
  return {};
}

// Exchanges the two names. Where the file system cannot, the program is
// copied under a staging name, the backup renamed over the program and the
// copy over the backup: the program's name holds a program at every moment,
// and a rollback killed between the renames leaves the replaced program at
// the staging name, which the next swap or rollback makes the backup.
UpdateResult<void> exchange_files(const fs::path& program, const fs::path& backup,
                                  SwapFiles& files) {
  constexpr std::string_view kNotBack = "Failed to put the previous program back in place";
  const std::error_code exchanged = files.exchange(program, backup);
  if (!exchanged) {
    return {};
  }
  if (!is_unsupported_operation(exchanged)) {
    return os_failure(std::string(kNotBack), exchanged);
  }
  struct stat status {};
  if (::lstat(program.c_str(), &status) != 0) {
    return os_failure(std::string(kNotBack), last_os_error());
  }
  const fs::path staging = rollback_staging_path(program.parent_path());
  if (const std::error_code error = copy_program(program, staging, status, files)) {
    return os_failure(std::string(kNotBack), error);
  }
  if (const std::error_code error = files.rename(backup, program)) {
    files.remove(staging);
    return os_failure(std::string(kNotBack), error);
  }
  if (const std::error_code error = files.rename(staging, backup)) {
    return os_failure(
        fmt::format("The previous program is back in place, but the replaced one stays at {}",
                    staging.string()),
        error);
  }
  return {};
}

}  // namespace

UpdateResult<RolledBack> roll_back(const UpdateResult<RunningExecutable>& executable,
                                   const RollbackOptions& options) {
  SwapFiles files;
  return roll_back_with(executable, options, files);
}

UpdateResult<RolledBack> roll_back_with(const UpdateResult<RunningExecutable>& executable,
                                        const RollbackOptions& options, SwapFiles& files) {
  // The caller's hooks through the guard: a judge that throws refuses the
  // backup, a notice that throws is passed over, and a leftover that cannot
  // be judged is no previous program.
  RollbackOptions guarded;
  if (options.judge_backup) {
    guarded.judge_backup = [&options](int backup, const fs::path& name) {
      return call_hook(options.judge_backup, backup, name);
    };
  }
  guarded.waiting = guarded_notice(options.waiting);
  guarded.is_previous_program = guarded_file_check(options.is_previous_program);
  if (auto possible = check_swap_possible(executable); !possible) {
    return possible.error();
  }
  const fs::path& program = executable->path;
  const fs::path backup = backup_path(program);
  const uid_t program_owner = owner_of(program);
  // Refused before the wait for the lock, unless there is no backup: a
  // killed swap may have left the previous program, tidied under the lock.
  struct stat backup_status {};
  if (::lstat(backup.c_str(), &backup_status) == 0 || errno != ENOENT) {
    if (auto usable = check_backup_file(backup, program_owner); !usable) {
      return usable.error();
    }
  }
  const UpdateResult<UpdateLock> lock = take_update_lock(
      program.parent_path() / kLockName, kSwapLockPatience, kLockBusy, guarded.waiting);
  if (!lock) {
    return lock.error();
  }
  // Looked at again under the lock: an update may have replaced both the
  // program and its backup meanwhile, and going back then would undo it.
  struct stat status {};
  if (::lstat(program.c_str(), &status) != 0 || status.st_dev != executable->device ||
      status.st_ino != executable->inode) {
    return UpdateError(std::string(kReplacedMeanwhile));
  }
  tidy_leftovers(program, program_owner, files, guarded.is_previous_program);
  if (auto usable = check_backup_file(backup, program_owner); !usable) {
    return usable.error();
  }
  // An update killed after it made the backup leaves it a second name of
  // the program, or a copy of it where there are no hard links: nothing to
  // go back to.
  if (is_same_program(program, backup)) {
    return UpdateError(fmt::format(
        "There is no previous program to go back to: {} is the program itself, or a copy of it",
        backup.string()));
  }
  std::optional<std::string> hold;
  if (guarded.judge_backup) {
    // Judged as the very file that the checks above saw.
    const fd_io::FileDescriptor judged_file(
        ::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (judged_file.get() < 0) {
      return os_failure("Cannot read the previous program " + backup.string(), last_os_error());
    }
    UpdateResult<std::optional<std::string>> judged =
        guarded.judge_backup(judged_file.get(), backup);
    if (!judged) {
      return judged.error();
    }
    hold = std::move(*judged);
  }
  // The hold first: a rollback that cannot hold must not happen, and one
  // whose exchange fails leaves the hold as it was.
  const UpdateResult<std::optional<std::string>> previous_hold = update_hold(program);
  if (!previous_hold) {
    return previous_hold.error();
  }
  if (hold) {
    if (auto written = write_hold(program, *hold); !written) {
      return written.error();
    }
  } else {
    end_update_hold(program);
  }
  if (auto exchanged = exchange_files(program, backup, files); !exchanged) {
    if (*previous_hold) {
      (void)write_hold(program, **previous_hold);
    } else {
      end_update_hold(program);
    }
    return exchanged.error();
  }
  // The programs are exchanged whatever the flush says.
  return RolledBack{.unflushed = files.sync_directory(program.parent_path())};
}

std::string not_flushed_line(const fs::path& program, const std::error_code& error) {
  return fmt::format(
      "[OTA UPDATER] Warning: {} could not be flushed to disk ({}); after a crash before the "
      "system writes it, the previous program may be back at {}",
      program.parent_path().string(), error.message(), program.string());
}

UpdateResult<std::optional<std::string>> update_hold(const fs::path& executable) {
  const fs::path path = hold_path(executable);
  const std::string unreadable = "Cannot read the hold " + path.string();
  const fd_io::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    const std::error_code failed = last_os_error();
    // None there (no rollback can write a name too long for the file
    // system), or a link; or a file that could not be a hold anyway, which
    // the swap's own checks name.
    struct stat planted {};
    if (failed == std::errc::no_such_file_or_directory || failed == std::errc::filename_too_long ||
        failed == std::errc::not_a_directory ||
        failed == std::errc::too_many_symbolic_link_levels ||
        (::lstat(path.c_str(), &planted) == 0 && !may_be_hold(planted, owner_of(executable)))) {
      return std::optional<std::string>();
    }
    return os_failure(unreadable, failed);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return os_failure(unreadable, last_os_error());
  }
  if (!may_be_hold(status, owner_of(executable))) {
    return std::optional<std::string>();
  }
  std::string text;
  if (const std::error_code failed = fd_io::read_at_most(file.get(), kMaxHoldBytes, text)) {
    return os_failure(unreadable, failed);
  }
  if (text.size() > kMaxHoldBytes) {
    return UpdateError(
        fmt::format("The hold {} is larger than {} bytes, so it was not written by a rollback",
                    path.string(), kMaxHoldBytes));
  }
  const std::string_view version = result_and_text::trim_white_space(text);
  if (version.empty()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(version);
}

UpdateResult<std::optional<std::string>> held_back_from(const fs::path& executable,
                                                        std::string_view announced) {
  UpdateResult<std::optional<std::string>> held = update_hold(executable);
  if (held && *held && is_newer_version(**held, announced)) {
    return std::optional<std::string>();
  }
  return held;
}

void end_update_hold(const fs::path& executable) { (void)::unlink(hold_path(executable).c_str()); }

}  // namespace self_update
