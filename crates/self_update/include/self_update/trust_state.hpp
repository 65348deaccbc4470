// What a program has learnt of its publisher's keys and serials, kept
// beside it so that a later run cannot be led back: the key set it adopted
// and, per key, the highest serial that key signed among the statements it
// verified. Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/key_set.hpp"
#include "self_update/running_executable.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

inline constexpr std::string_view kTrustStateFirstLine = "corvantis-hosting trust 1";

struct TrustState {
  KeySet keys;
  std::map<std::string, std::uint64_t> serials;  // by public key, 64 hex digits

  bool operator==(const TrustState&) const = default;
};

// The state's text: the key set as a key document writes it, then a line
// "serial <key> <number>" per key, after kTrustStateFirstLine.
[[nodiscard]] std::string trust_state_text(const TrustState& state);

// Reads what trust_state_text() writes. Fails as a key document's reading
// does, and for a serial line that is not a key of the set and a number.
[[nodiscard]] UpdateResult<TrustState> parse_trust_state(std::string_view text);

// What two records of one program come to together: the newer key set
// (the first's when both have the same version), the higher serial of each
// key, and no serial of a key that the set no longer holds.
[[nodiscard]] TrustState merged_trust(const TrustState& first, const TrustState& second);

// The trust state beside `executable`, or nullopt when there is none.
// Fails, naming the file and its owner, when one is there that cannot
// speak for the program: a link, not a regular file, another user's than
// this one's, the program owner's or root's, a file of a second name,
// unreadable, too large or not a trust state.
[[nodiscard]] UpdateResult<std::optional<TrustState>> read_trust_state(
    const std::filesystem::path& executable);

// Under the update lock of the executable's directory (waiting for it as a
// swap does, `waiting` called once when another holds it), merges `seen`
// with the state that is there and writes the result in its place
// atomically, readable by all. Fails with the lock's or the system's error,
// or as read_trust_state() does; the state then stays as it was. Blocking.
[[nodiscard]] UpdateResult<void> record_trust_state(const RunningExecutable& executable,
                                                    const TrustState& seen,
                                                    const std::function<void()>& waiting);

}  // namespace self_update
