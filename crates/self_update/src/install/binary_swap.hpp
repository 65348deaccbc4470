// The file swap behind apply_update: staging file, backup, final rename and
// rollback. The file operations sit behind SwapFiles so that tests can make
// any one of them fail on a real directory.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "fd_io/file_descriptor.hpp"
#include "os_error.hpp"
#include "self_update/running_executable.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

class SwapFiles {
 public:
  virtual ~SwapFiles() = default;
  // Creates `path` as a new file, never through an entry that already stands
  // there (EEXIST then), writes the whole image, gives it the owner and group
  // of `like` where the process may set them and its permission bits, and
  // flushes it to the disk with flush(). On success `file` is a read-only
  // descriptor of the new file, with no writer left open, so that it can be
  // run and checked as the very file that was written.
  virtual std::error_code create_file(const std::filesystem::path& path, std::string_view bytes,
                                      const struct stat& like, fd_io::FileDescriptor& file);
  // Writes an open file's data and metadata to the disk.
  virtual std::error_code flush(int descriptor);
  // Gives the open file `descriptor` the file capabilities `capability`,
  // the raw value of its security.capability attribute, and flushes it.
  virtual std::error_code set_capability(int descriptor, std::string_view capability);
  // A second name for `from`.
  virtual std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to);
  // Replaces `to`, atomically.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Swaps the two names, atomically.
  virtual std::error_code exchange(const std::filesystem::path& first,
                                   const std::filesystem::path& second);
  // Best effort, and never through a symbolic link: a failure is ignored.
  virtual void remove(const std::filesystem::path& path);
  // Flushes the directory's names to disk; the system's error otherwise.
  [[nodiscard]] virtual std::error_code sync_directory(const std::filesystem::path& directory);
};

// A copy of the regular file `from` (never through a link) at the new name
// `to`, with the owner, group, mode and file capabilities of `like` (the
// file's own status), flushed, made through `files`. Fails with the system's
// error; a partial copy is removed.
[[nodiscard]] std::error_code copy_program(const std::filesystem::path& from,
                                           const std::filesystem::path& to, const struct stat& like,
                                           SwapFiles& files);

// Whether a file that a killed swap left at a staging name, read from its
// open descriptor, can stand for the previous program: it may be its only
// copy.
using PreviousProgramCheck = std::function<bool(int file)>;

// Under the update lock of the executable's directory: tidies what killed
// swaps and rollbacks left there (regular files of the program's `owner` or
// of this user, never through a link). A staging file that
// `is_previous_program` accepts, or a rollback's staging file (always a
// whole copy of the program it replaced), becomes the backup when the
// backup name is free, since it may hold the previous program; every other
// leftover, a backup copy or a hold's or trust state's staging file, is
// removed.
void tidy_leftovers(const std::filesystem::path& executable, uid_t owner, SwapFiles& files,
                    const PreviousProgramCheck& is_previous_program);

// tidy_leftovers() now, when the update lock is free (never waiting for
// it): what killed swaps left must not count against the free space that a
// download is judged by. Best effort.
void tidy_leftovers_if_idle(const RunningExecutable& executable,
                            const PreviousProgramCheck& is_previous_program);

// The staging name of a rollback in `directory` for this process.
[[nodiscard]] std::filesystem::path rollback_staging_path(const std::filesystem::path& directory);

// The message when the executable's path holds another file than the one
// that the process started from.
inline constexpr std::string_view kReplacedMeanwhile =
    "Binary swap skipped: the executable was already replaced by another update";
// The message when nothing stands at the executable's path any more.
inline constexpr std::string_view kGoneMeanwhile =
    "Binary swap skipped: the executable was deleted or renamed while running";
// The message when another swap held the update lock for all of the
// patience.
inline constexpr std::string_view kLockBusy =
    "Failed to take the update lock: another update of this program is in progress";

// The message when the executable's file capabilities (setcap) cannot be
// read or given to the new file.
inline constexpr std::string_view kCapabilityLost =
    "Failed to keep the executable's file capabilities (security.capability)";

// The update lock's name in the program's directory.
inline constexpr std::string_view kLockName = ".update.lock";

// How long a swap waits for another process's swap to end.
inline constexpr std::chrono::milliseconds kSwapLockPatience{60000};

// What a caller adds to a swap.
struct SwapOptions {
  // How long the swap waits for another process's swap to end.
  std::chrono::milliseconds lock_patience = kSwapLockPatience;
  // Called once, as soon as another swap is found holding the lock.
  std::function<void()> waiting;
  // Runs on the staged file, open read-only at `staged` (closed for writing,
  // with its final mode, owner and capabilities; `name` is where it stands),
  // before it takes the executable's place; its error fails the swap, the
  // staged file removed and the executable untouched.
  std::function<UpdateResult<void>(int staged, const std::filesystem::path& name)> check_staged;
  // Tells a leftover staging file that may hold the previous program.
  PreviousProgramCheck is_previous_program;
};

// How a swap ended well.
struct Swapped {
  enum class Way {
    kNow,              // this swap put the image in place
    kByAnotherUpdate,  // another update had already put these very bytes there
  };
  Way way = Way::kNow;
  // kNow: why the directory could not be flushed to disk once the new
  // program was in place (see not_flushed_line); empty when it was.
  std::error_code unflushed;
};

// Replaces the executable by `image`, keeping the old file as "<name>.old"
// (or "app.old") beside it, with a program at the executable's path at every
// moment: the backup is a hard link to the running program, or a copy where
// the file system has no hard links, and one rename puts the new file in
// place. The new file keeps the executable's permission bits, its owner and
// group where the process may set them, and its file capabilities; where it
// may not set those, the swap fails.
//
// Refused, with check_directory_trust()'s reason, in a directory where
// another user could put another file in place of the checked one.
//
// Swaps of every process that uses this function are serialised by the
// update lock, a private file of the updating user in the directory (kLockName,
// removed again when the swap ends), waited for `options.lock_patience` at most
// (then kLockBusy; `options.waiting` says at once that it waits). A lock
// file that is not a private regular file of this user, or a link, fails
// the swap, naming its owner. Under the lock, an executable that is no
// longer `executable`'s file ends the swap with kByAnotherUpdate when it
// holds `image` byte for byte, and otherwise fails with kReplacedMeanwhile
// (kGoneMeanwhile when nothing is at its path); nothing changes then.
// Leftovers of killed swaps are tidied (tidy_leftovers).
// `options.check_staged` runs on the staged file last.
//
// On failure no staging file of ours is left behind, a staging name that
// another file took is left alone, and after a failed final step the
// executable is unchanged and the backup name free.
UpdateResult<Swapped> swap_into_place(std::string_view image, const RunningExecutable& executable,
                                      SwapFiles& files, const SwapOptions& options = {});

// What the swap needs that can be seen before an image is downloaded: the
// executable found, a directory that this process may write in and that
// keeps its files to root and the program's owner (check_directory_trust),
// and none of the names the swap and a rollback need (the backup, the
// update lock, the hold) taken by a file that this user could not replace
// (another user's, in a sticky directory) or, for the lock, would refuse.
// Fails with the reason. Never waits.
[[nodiscard]] UpdateResult<void> check_swap_possible(
    const UpdateResult<RunningExecutable>& executable);

// The bytes that a swap of an image of `image_size` bytes writes beside the
// executable: the image, and a copy of the running program where the file
// system has no hard links (tried with a link beside the program, removed
// at once). Fails with the system's error when the executable cannot be
// looked at.
[[nodiscard]] UpdateResult<std::uint64_t> bytes_a_swap_writes(const RunningExecutable& executable,
                                                              std::uint64_t image_size);

}  // namespace self_update
