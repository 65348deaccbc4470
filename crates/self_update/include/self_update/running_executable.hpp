// The program file that this process runs, and the backup and hold that an
// update and a rollback keep beside it. Nothing here throws.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "self_update/update_error.hpp"

namespace self_update {

// The program file this process started from: its absolute path and which
// file it was there.
struct RunningExecutable {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The backup that an update keeps of `executable`: "<name>.old" beside it
// ("app.old" for a name that is not UTF-8).
[[nodiscard]] std::filesystem::path backup_path(const std::filesystem::path& executable);

// Where a rollback's hold is kept beside `executable`: ".<name>.hold".
[[nodiscard]] std::filesystem::path hold_path(const std::filesystem::path& executable);

// Where the trust state of `executable` is kept beside it (the keys it
// adopted and the serials it saw): ".<name>.trust".
[[nodiscard]] std::filesystem::path trust_path(const std::filesystem::path& executable);

// The running executable as the system names it now. Fails with the
// operating system's error.
[[nodiscard]] UpdateResult<RunningExecutable> find_running_executable();

}  // namespace self_update
