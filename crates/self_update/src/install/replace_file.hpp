// A small file beside the program (the hold, the trust state) replaced
// whole. Nothing here throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// Writes `text` as the whole of `path`, readable by all (0644, whatever the
// umask: every user who may run the program reads it), through a staging
// file that no other user can guess and take first ("<path>.<digits>.tmp",
// which the swap tidies away after a crash), flushed and renamed over
// `path`, so that a crash leaves the old file or the new one, never part
// of either. Fails with `failure` over the system's error, the staging file
// removed.
[[nodiscard]] UpdateResult<void> replace_file(const std::filesystem::path& path,
                                              std::string_view text, const std::string& failure);

}  // namespace self_update
