// Whether a directory keeps its files to root and the program's owner: the
// update checks a file and then installs it by its name, and Linux cannot
// rename a descriptor, so no later check could tell that another user put
// another file under that name meanwhile.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "self_update/update_error.hpp"

namespace self_update {

// Succeeds when `directory` and every directory above it up to "/" belong
// to root or to `program_owner` and may be written by no one else, as
// sshd's strict modes judge a path; a directory with the sticky bit (/tmp)
// may be written by others, who can replace only their own files there.
// Group write counts as anyone's. Otherwise fails with "Update refused: ",
// the directory, its owner and mode, and the fix; or with the system's
// error when a directory cannot be looked at. Never follows a link (the
// path is the kernel's, without links). Never throws.
[[nodiscard]] UpdateResult<void> check_directory_trust(const std::filesystem::path& directory,
                                                       uid_t program_owner);

}  // namespace self_update
