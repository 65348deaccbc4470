// Whether a program file starts on this machine, tried before it takes the
// running program's place.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// How long a new program may take to print its help.
inline constexpr std::chrono::milliseconds kStartCheckLimit{10000};

// Runs `program` with the one argument `argument` and succeeds when it exits
// with status 0 within `limit`. It is spawned directly, never through a
// shell, in a process group of its own, with standard input from /dev/null,
// its output read a block at a time and dropped (never held), and none of
// this process's other descriptors; when `limit` passes, its whole group is
// killed. Fails with "<subject> does not start on this machine: " and the
// reason: the system's error for a file that cannot be executed (wrong
// architecture, missing interpreter), its exit status, the signal that
// ended it, or the time limit. Blocking. Never throws.
[[nodiscard]] UpdateResult<void> check_program_starts(std::string_view subject,
                                                      const std::filesystem::path& program,
                                                      std::string_view argument,
                                                      std::chrono::milliseconds limit);

}  // namespace self_update
