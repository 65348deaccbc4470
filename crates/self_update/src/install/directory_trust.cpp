/*
 * Walks from the program's directory up to the root by path text alone, with one lstat() per
 * level, and returns at the first level that fails, so success means that each level passed.
 */
#include "install/directory_trust.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "os_error.hpp"
#include "user_names.hpp"

namespace self_update {

UpdateResult<void> check_directory_trust(const std::filesystem::path& directory,
                                         uid_t program_owner) {
  // A relative path cannot succeed: its parents end in an empty path, where lstat() fails.
  for (std::filesystem::path at = directory;; at = at.parent_path()) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0) {
      // Saved at once, since building the message may overwrite errno.
      const std::error_code error = last_os_error();
      return os_failure(fmt::format("Cannot look at {}, where the program is", at.string()), error);
    }
    const auto mode = static_cast<unsigned>(status.st_mode & 07777U);
    const std::string described =
        fmt::format("{} (owner {}, mode {:04o})", at.string(), user_name(status.st_uid), mode);
    // Comes before the mode test because an owner can change the mode at will.
    if (status.st_uid != 0 && status.st_uid != program_owner) {
      return UpdateError(fmt::format(
          "Update refused: {} belongs to neither root nor the program's owner {}, so its owner "
          "could put another file in place of the one that was checked; give it to one of them "
          "(chown root {})",
          described, user_name(program_owner), at.string()));
    }
    constexpr unsigned kGroupOrOthersWrite = S_IWGRP | S_IWOTH;
    // Mode 1777 passes through its sticky bit; 0775 is refused naming the group, 0777 naming
    // others.
    if ((mode & kGroupOrOthersWrite) != 0 && (mode & S_ISVTX) == 0) {
      return UpdateError(fmt::format(
          "Update refused: {} may be written by {}, who could put another file in place of the "
          "one that was checked; take that right away (chmod go-w {}) or set the sticky bit "
          "(chmod +t {}), which lets each user replace only their own files",
          described, (mode & S_IWGRP) != 0 && (mode & S_IWOTH) == 0 ? "its group" : "others",
          at.string(), at.string()));
    }
    // The root is its own parent, so the loop ends only after checking it too.
    if (at == at.parent_path()) {
      return {};
    }
  }
}

}  // namespace self_update
