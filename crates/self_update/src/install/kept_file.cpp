/*
 * Judges a file by its status alone, returning the reason of the first test that fails, or nothing
 * when all pass.
 */
#include "install/kept_file.hpp"

#include <unistd.h>

namespace self_update {

std::optional<std::string> why_not_kept_file(const struct stat& status, uid_t program_owner) {
  // Seen only in a status from lstat(); stat() would describe the link's target.
  if (S_ISLNK(status.st_mode)) {
    return "it is a symbolic link, not a file";
  }
  if (!S_ISREG(status.st_mode)) {
    return "it is not a regular file";
  }
  if (status.st_uid != ::geteuid() && status.st_uid != program_owner && status.st_uid != 0) {
    return "it belongs to neither this user, the program's owner nor root";
  }
  // A count of 0, an open file since unlinked or renamed over, fails too.
  if (status.st_nlink != 1) {
    return "it has a second name (a hard link), so another file may be it";
  }
  return std::nullopt;
}

}  // namespace self_update
