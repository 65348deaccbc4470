/*
 * Keeps a record, beside the executable, of a key set and the serial reached for each key, and
 * turns it to and from line-based text. Recording takes the update lock in the executable's
 * directory, reads the state already there, merges the new one into it and replaces the file only
 * when the result differs. A missing file counts as no state yet, while one that fails an
 * ownership, size or format check is an error, so a damaged state is never silently replaced by a
 * fresh one.
 */
#include "self_update/trust_state.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "install/binary_swap.hpp"
#include "install/kept_file.hpp"
#include "install/replace_file.hpp"
#include "install/update_lock.hpp"
#include "os_error.hpp"
#include "user_names.hpp"
#include "verify/key_set_fields.hpp"
#include "verify/line_text.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWhat = "the trust state";
// A few key sets' worth: anything larger was not written by an update.
constexpr std::size_t kMaxStateBytes = std::size_t{64} << 10U;

// Why the state at `path` cannot be used, naming its owner when known.
UpdateError unusable(const fs::path& path, std::string_view why,
                     std::optional<uid_t> owner = std::nullopt) {
  return UpdateError(fmt::format(
      "The trust state {} cannot be used: {}{}; updates stop until it is mended, because it keeps "
      "old announcements and revoked keys out",
      path.string(), why,
      owner ? fmt::format(" (it belongs to {})", user_name(*owner)) : std::string()));
}

}  // namespace

// Drops the key document's own first line and its newline, so that the trust state's first line
// stands in their place. The serial lines follow the key set, as parse_trust_state() expects to
// find them under its own rules.
std::string trust_state_text(const TrustState& state) {
  // The key set's lines as its key document writes them.
  std::string text = std::string(kTrustStateFirstLine) + "\n" +
                     key_document_text(state.keys).substr(kKeyDocumentFirstLine.size() + 1);
  for (const auto& [key, serial] : state.serials) {
    text += fmt::format("serial {} {}\n", key, serial);
  }
  return text;
}

UpdateResult<TrustState> parse_trust_state(std::string_view text) {
  const UpdateResult<std::vector<LineField>> lines =
      read_line_text(text, kTrustStateFirstLine, kWhat);
  if (!lines) {
    return lines.error();
  }
  // The key set's rules are copied by index, so a rule added to kKeySetRules must be listed here
  // as well.
  static constexpr FieldRule kRules[] = {kKeySetRules[0],
                                         kKeySetRules[1],
                                         kKeySetRules[2],
                                         kKeySetRules[3],
                                         {.key = "serial", .required = false, .repeats = true}};
  const auto fields = known_fields(*lines, kRules, kWhat);
  if (!fields) {
    return fields.error();
  }
  UpdateResult<KeySet> keys = key_set_from_fields(*fields, kWhat);
  if (!keys) {
    return keys.error();
  }
  TrustState state{.keys = std::move(*keys), .serials = {}};
  if (const auto serials = fields->find("serial"); serials != fields->end()) {
    for (const std::string_view line : serials->second) {
      // Splits at the first space: "k1 7" gives key "k1" and number "7". Without a space the key
      // is the whole line and the number is empty.
      const std::string_view key = line.substr(0, line.find(' '));
      const std::string_view number =
          key.size() < line.size() ? line.substr(key.size() + 1) : std::string_view();
      const UpdateResult<std::uint64_t> serial = decimal_field(number, "serial", kWhat);
      // The emplace comes last, so only a known key with a valid number is stored, and it fails
      // when the key already has a serial.
      if (!holds_key(state.keys, key) || !serial ||
          !state.serials.emplace(std::string(key), *serial).second) {
        return UpdateError(fmt::format(
            "the serial line \"{}\" of the trust state is not a key of its set, once, and a "
            "number",
            line));
      }
    }
  }
  return state;
}

TrustState merged_trust(const TrustState& first, const TrustState& second) {
  // On equal versions the first set wins, which in record_trust_state() is the one on disk.
  TrustState merged{.keys = second.keys.version > first.keys.version ? second.keys : first.keys,
                    .serials = {}};
  for (const TrustState* state : {&first, &second}) {
    for (const auto& [key, serial] : state->serials) {
      // Serials of keys outside the chosen set are dropped; for the rest the higher one stays, so
      // a serial never goes back. With version 3 holding a=5 and b=9, and version 4 holding only
      // key a with a=4, the result is version 4 with a=5. A new map entry starts at 0, so the
      // first serial seen is taken as it is.
      if (holds_key(merged.keys, key)) {
        std::uint64_t& kept = merged.serials[key];
        kept = std::max(kept, serial);
      }
    }
  }
  return merged;
}

UpdateResult<std::optional<TrustState>> read_trust_state(const fs::path& executable) {
  const fs::path path = trust_path(executable);
  const uid_t program_owner = owner_of(executable);
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) {
    if (errno == ENOENT) {
      return std::optional<TrustState>();
    }
    return os_failure(fmt::format("The trust state {} cannot be read", path.string()),
                      last_os_error());
  }
  if (const auto why = why_not_kept_file(found, program_owner)) {
    return unusable(path, *why, found.st_uid);
  }
  // O_NONBLOCK: a FIFO put there since must not block the open.
  const fd_io::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    return unusable(path, "it cannot be read: " + last_os_error().message(), found.st_uid);
  }
  // Checked again on the open descriptor, since the name may have come to lead to another file
  // after the lstat().
  if (const auto why = why_not_kept_file(status, program_owner)) {
    return unusable(path, *why, status.st_uid);
  }
  std::string text;
  if (const std::error_code failed = fd_io::read_at_most(file.get(), kMaxStateBytes, text)) {
    return unusable(path, "it cannot be read: " + failed.message(), status.st_uid);
  }
  if (text.size() > kMaxStateBytes) {
    return unusable(path, fmt::format("it is larger than {} bytes", kMaxStateBytes), status.st_uid);
  }
  UpdateResult<TrustState> state = parse_trust_state(text);
  if (!state) {
    return unusable(path, "it is no trust state that an update wrote: " + state.error().message(),
                    status.st_uid);
  }
  return std::optional<TrustState>(std::move(*state));
}

UpdateResult<void> record_trust_state(const RunningExecutable& executable, const TrustState& seen,
                                      const std::function<void()>& waiting) {
  const fs::path directory = executable.path.parent_path();
  // Held until the function returns, so that no other holder of this lock can write between the
  // read and the replacement and have its serials lost.
  const UpdateResult<UpdateLock> lock =
      take_update_lock(directory / kLockName, kSwapLockPatience, kLockBusy, waiting);
  if (!lock) {
    return lock.error();
  }
  const UpdateResult<std::optional<TrustState>> there = read_trust_state(executable.path);
  if (!there) {
    return there.error();
  }
  const TrustState state = *there ? merged_trust(**there, seen) : seen;
  if (*there && **there == state) {
    return {};
  }
  const fs::path path = trust_path(executable.path);
  if (auto written = replace_file(path, trust_state_text(state),
                                  "Failed to record the trust state " + path.string());
      !written) {
    return written;
  }
  // The new state is already in place under its name, so a failed directory sync does not fail the
  // recording.
  SwapFiles files;
  (void)files.sync_directory(directory);
  return {};
}

}  // namespace self_update
