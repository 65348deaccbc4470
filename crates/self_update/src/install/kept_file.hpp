// The files that the program keeps beside itself under names of its own
// (the hold, the trust state), and which of those found there may speak for
// it. Nothing here throws.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace self_update {

// Why the file of `status`, found at such a name, cannot speak for the
// program of `program_owner`: a link, not a regular file, another user's
// than this one's, the program owner's or root's (a rollback made with
// sudo), or a file of a second name (another user's link to a file such as
// one of root's). Nothing when it may.
[[nodiscard]] std::optional<std::string> why_not_kept_file(const struct stat& status,
                                                           uid_t program_owner);

}  // namespace self_update
