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

// Runs the program file open at the descriptor `program` (the very file,
// whatever name it has by now) with `program_name` as its name and the one
// argument `argument`, and succeeds when it exits with status 0 within
// `limit`. It is executed directly, never through a shell, in a process
// group of its own, with an empty pipe as standard input (a root without
// /dev needs none), its output read a block at a time and dropped (never
// held), default signal handling and none of this process's other
// descriptors (a script keeps its own file open for its interpreter).
// Nothing it starts outlives the check: a warden process, the child
// subreaper of everything the program starts, ends every descendant however
// it left the program's group or session (fork, setsid, a double fork),
// once the program has ended or `limit` has passed. Fails with "<subject>
// does not start on this machine: " and the reason: the system's error for a
// file that cannot be executed (wrong architecture, missing interpreter),
// its exit status or the signal that ended it (with the first line it wrote
// to standard error as the cause, such as the loader's "cannot open shared
// object file"), or the time limit; and with
// "Cannot check whether <subject> starts on this machine: ..." when this
// machine or process cannot run the check (no pipe, no fork), which blames
// no program. Blocking. Never throws.
[[nodiscard]] UpdateResult<void> check_program_starts(std::string_view subject, int program,
                                                      std::string_view program_name,
                                                      std::string_view argument,
                                                      std::chrono::milliseconds limit);

// The same for the file at `program`, opened once (its system error when it
// cannot be opened).
[[nodiscard]] UpdateResult<void> check_program_starts(std::string_view subject,
                                                      const std::filesystem::path& program,
                                                      std::string_view argument,
                                                      std::chrono::milliseconds limit);

}  // namespace self_update
