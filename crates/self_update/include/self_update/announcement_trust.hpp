// Whether an announcement can be believed now: its signed statement, by a
// key of the set that its key documents lead to from what the program
// knows, agrees with the announcement, is not older than a statement seen
// before (its serial) and has not expired. What `update` asks before it
// looks at the version. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result_and_text/result.hpp"
#include "self_update/statement.hpp"
#include "self_update/trust_state.hpp"
#include "self_update/update_error.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// How far a clock may be off, either way, before a statement counts as
// expired or as issued in the future.
inline constexpr std::chrono::seconds kClockTolerance{3600};

// What a report tells of a statement.
struct StatementFacts {
  std::uint64_t serial = 0;
  std::uint64_t expires = 0;  // seconds since the epoch, UTC
  std::uint64_t size = 0;     // of the image, in bytes
  std::string key_id;
};

// An announcement found believable.
struct TrustedAnnouncement {
  Statement statement;
  StatementFacts facts;
  // What the program now knows: the adopted key set, and the statement's
  // serial recorded for its key; recording it keeps older statements out.
  TrustState state;
  // Key documents adopted or refused, and an expiry let through, a line
  // each, to be told.
  std::vector<std::string> notes;
};

// Why an announcement is not believed.
struct TrustRefusal {
  bool expired = false;  // it would be believed but for its expiry
  UpdateError error;
  std::optional<StatementFacts> facts;  // when the statement could be read
  // What the walk along its key documents adopted or refused before the
  // refusal, a line each, to be told all the same.
  std::vector<std::string> notes;
};

// What a program starts from: its recorded state, unless its build knows a
// newer key set, which then replaces the recorded one (with the serials of
// the keys it keeps).
[[nodiscard]] TrustState starting_trust(const std::optional<TrustState>& recorded,
                                        const KeySet& built_in);

// Judges `metadata` against `known` at `now`. With `allow_expired`, an
// expired statement is believed, and a note says so. Fails when the
// statement, its signature or its key id is missing; when its key is not
// one of the adopted set ("does not trust", naming the trusted ids); when
// its signature does not verify; when it cannot be read, is for another
// program or flavour, or its version, sha256 or notes_url is not the
// announcement's by exact bytes; when its serial is lower than one that a
// key of the adopted set signed before; when it was issued more than
// kClockTolerance after `now`; or, with `expired` set, when it expired more
// than kClockTolerance before `now`.
[[nodiscard]] result_and_text::BasicResult<TrustedAnnouncement, TrustRefusal> judge_announcement(
    const UpdateMetadata& metadata, const TrustState& known,
    std::chrono::system_clock::time_point now, bool allow_expired);

// A time of the epoch's seconds as "2027-01-04 14:32:09 UTC".
[[nodiscard]] std::string shown_time(std::uint64_t seconds);

}  // namespace self_update
