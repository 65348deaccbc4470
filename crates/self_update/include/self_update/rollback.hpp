// Going back to the previous program, and staying there: the backup that an
// update keeps ("<name>.old") is put back in the program's place, and a hold
// beside the program keeps later updates from undoing that until a version
// newer than the one rolled back from is announced. Nothing here throws.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "self_update/running_executable.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

// What a rollback needs from its caller. No hook may throw: a judge that
// throws refuses the backup, a notice that throws is passed over, and a
// leftover that cannot be judged is no previous program.
struct RollbackOptions {
  // Judges the backup under the lock, before it takes the program's place
  // (whether it starts here, whether it is this program), from `backup`, a
  // read-only descriptor of the very file (`name` is where it stands): its
  // error ends the rollback with nothing changed. Otherwise it returns the
  // version the rollback goes back from, which later updates must pass
  // before they install anything, or nullopt to end any hold instead.
  std::function<UpdateResult<std::optional<std::string>>(int backup,
                                                         const std::filesystem::path& name)>
      judge_backup;
  // Called once, as soon as another update is found holding the lock.
  std::function<void()> waiting;
  // Whether a file that a killed swap left at a staging name, read from its
  // descriptor, can stand for the previous program (a whole build of this
  // program, not newer than the running one): it then becomes the backup
  // when there is none, since it may be the only copy of that program.
  std::function<bool(int file)> is_previous_program;
};

// How a rollback ended well.
struct RolledBack {
  // Why the directory could not be flushed to disk once the programs were
  // exchanged (see not_flushed_line); empty when it was.
  std::error_code unflushed;
};

// Exchanges the executable and its backup under the update lock that swaps
// take, so that the replaced program becomes the backup and a second
// rollback returns to it, after recording or ending the hold; the program's
// name holds a program at every moment. Refused, as a swap is, in a
// directory where another user could replace a file (check_swap_possible).
// Each file keeps its own owner, mode and capabilities, being the same file.
// Fails with "There is no previous program to go back to: <backup> does not
// exist" when there is no backup, or "...: <backup> is the program itself, or
// a copy of it" when that is what it is; with a refusal naming the owner
// when the backup is not a regular file of the program's owner or of this
// user, with kReplacedMeanwhile when another update replaced the program
// while this one waited, with the lock's, the judge's and the hold's errors,
// or with the system's error; the program and the hold then stay as they
// were. Blocking.
[[nodiscard]] UpdateResult<RolledBack> roll_back(const UpdateResult<RunningExecutable>& executable,
                                                 const RollbackOptions& options);

// The line that says, after a swap or a rollback, that the directory of
// `program` could not be flushed to disk (`error`): the program at its name
// is the new one, but a crash before the system writes the directory may
// bring the previous one back.
[[nodiscard]] std::string not_flushed_line(const std::filesystem::path& program,
                                           const std::error_code& error);

// The version that the last rollback beside `executable` went back from,
// while its hold stands; nullopt when there is none. A hold file that is a
// link, not a regular file, or another user's than this one's or the
// program owner's is no hold, and neither is one with a second name (a hard
// link) or an empty one. Fails when a
// hold is there but cannot be read ("Cannot read the hold <path>" with the
// system's error) or is larger than a rollback writes one: then nobody can
// tell what it holds.
[[nodiscard]] UpdateResult<std::optional<std::string>> update_hold(
    const std::filesystem::path& executable);

// The version that the last rollback beside `executable` went back from,
// when its hold keeps `announced` out (`announced` is not newer than it);
// nullopt when nothing holds it back. Fails as update_hold does.
[[nodiscard]] UpdateResult<std::optional<std::string>> held_back_from(
    const std::filesystem::path& executable, std::string_view announced);

// Ends the hold beside `executable`, if any. Best effort.
void end_update_hold(const std::filesystem::path& executable);

}  // namespace self_update
