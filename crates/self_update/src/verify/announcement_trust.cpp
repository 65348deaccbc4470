/*
 * Decides whether an update announcement is believed. The key documents it carries are walked from
 * the known key set to an adopted one, and the statement must be signed by a key of that adopted
 * set. The statement's text is parsed only after its signature verifies, then held against the
 * announcement's members, the recorded serials and the clock, in that order. Success returns the
 * statement with a new trust state for later runs, while the state passed in stays as it was. A
 * refusal carries the statement's facts once they are verified and parsed.
 */
#include "self_update/announcement_trust.hpp"

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "self_update/announcement_check.hpp"
#include "self_update/key_set.hpp"
#include "self_update/program_identity.hpp"
#include "self_update/shown_text.hpp"
#include "self_update/signature.hpp"

namespace self_update {
namespace {

// A clock set before 1970 counts as 0. Cast as it is, a negative count would wrap to a huge number
// and make statements look long expired.
std::uint64_t epoch_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

// Compares against max - b, which cannot wrap, before adding. An expiry near the top of the range
// thus stays at the maximum when the tolerance is added, instead of wrapping to a small number and
// reading as expired.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The members of the announcement that the statement must repeat, each
// with the announcement's text and the statement's.
std::optional<UpdateError> disagreement(const UpdateMetadata& metadata,
                                        const Statement& statement) {
  // An absent member equals only another absent one, so a member given on one side alone is a
  // disagreement, shown as "(none)". An empty text is not the same as an absent one.
  const auto differs = [](std::string_view member, const std::optional<std::string>& announced,
                          const std::optional<std::string>& stated) -> std::optional<UpdateError> {
    if (announced == stated) {
      return std::nullopt;
    }
    const auto shown = [](const std::optional<std::string>& text) {
      return text ? shown_on_one_line(*text) : std::string("(none)");
    };
    return UpdateError(fmt::format(
        "The announcement's {} {} is not the signed statement's {}: the announcement was changed "
        "after it was signed",
        member, shown(announced), shown(stated)));
  };
  if (auto error = differs("version_available", metadata.version_available, statement.version)) {
    return error;
  }
  if (auto error = differs("sha256", metadata.sha256, statement.sha256)) {
    return error;
  }
  if (auto error = differs("notes_url", metadata.notes_url, statement.notes_url)) {
    return error;
  }
  // Each transfer's url is the announcement's own, as download_url is.
  const std::size_t count = std::max(metadata.transfers.size(), statement.transfers.size());
  // Runs to the longer list, so a transfer added to or dropped from either side is caught: with 2
  // announced and 3 stated, index 2 compares nothing with a line and reports "transfer 3". Order
  // counts too.
  for (std::size_t index = 0; index < count; ++index) {
    const auto line = [index](const auto& transfers) -> std::optional<std::string> {
      if (index >= transfers.size()) {
        return std::nullopt;
      }
      const auto& transfer = transfers[index];
      return transfer_line({.encoding = transfer.encoding,
                            .from_sha256 = transfer.from_sha256,
                            .size = transfer.size,
                            .sha256 = transfer.sha256});
    };
    if (auto error = differs(fmt::format("transfer {}", index + 1), line(metadata.transfers),
                             line(statement.transfers))) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace

// The count is capped before the cast so that it cannot turn negative as a time_t. gmtime_r()
// still fails where the year does not fit its field, and then the plain number is shown.
std::string shown_time(std::uint64_t seconds) {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max());
  const auto time = static_cast<std::time_t>(std::min(seconds, limit));
  std::tm utc{};
  if (::gmtime_r(&time, &utc) == nullptr) {
    return fmt::format("{} seconds after the epoch", seconds);
  }
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", utc);
}

// The built-in keys enter the merge with no serials, so the build itself adds no per-key serial
// that a statement must reach.
TrustState starting_trust(const std::optional<TrustState>& recorded, const KeySet& built_in) {
  const TrustState build{.keys = built_in, .serials = {}};
  return recorded ? merged_trust(*recorded, build) : build;
}

namespace {

// judge_announcement() once the walk along the key documents is known.
result_and_text::BasicResult<TrustedAnnouncement, TrustRefusal> judge_walked(
    const UpdateMetadata& metadata, const TrustState& known, const ChainWalk& walk,
    std::chrono::system_clock::time_point now, bool allow_expired) {
  // Gathers the names of all absent members so that one refusal lists them together. The
  // dereferences of these three optionals further down rely on this check.
  std::vector<std::string> missing;
  for (const auto& [name, member] :
       {std::pair{"statement", &metadata.statement},
        std::pair{"statement_signature_hex", &metadata.statement_signature_hex},
        std::pair{"statement_key_id", &metadata.statement_key_id}}) {
    if (!*member) {
      missing.emplace_back(name);
    }
  }
  if (!missing.empty()) {
    return TrustRefusal{
        .error = UpdateError(
            fmt::format("The announcement carries no signed statement (it lacks {}), which this "
                        "program requires of every update",
                        fmt::join(missing, ", ")))};
  }
  // The adopted set decides which keys count, so a key that the walk dropped is refused even for
  // this same announcement.
  const KeySet& trusted = walk.adopted;
  const std::string& id = *metadata.statement_key_id;
  // The id stands outside the signed text and merely selects a key; the signature must still
  // verify against the key found.
  const auto key = std::find_if(trusted.keys.begin(), trusted.keys.end(),
                                [&](const std::string& each) { return key_id(each) == id; });
  if (key == trusted.keys.end()) {
    // Affects the wording alone: a key in the known set but not in the adopted one is "no longer"
    // trusted.
    const bool revoked = std::any_of(known.keys.keys.begin(), known.keys.keys.end(),
                                     [&](const std::string& each) { return key_id(each) == id; });
    return TrustRefusal{
        .error = UpdateError(
            fmt::format("The statement is signed by key {}, which this program {} (it trusts {}, "
                        "key set version {})",
                        shown_on_one_line(id), revoked ? "no longer trusts" : "does not trust",
                        key_ids(trusted.keys), trusted.version))};
  }
  if (auto verified =
          verify_update_signature(*key, *metadata.statement, *metadata.statement_signature_hex);
      !verified) {
    return TrustRefusal{
        .error = signature_failure(UpdateError(
            "the statement's signature, checked against key " + *key, verified.error()))};
  }
  const UpdateResult<Statement> statement = parse_statement(*metadata.statement);
  if (!statement) {
    return TrustRefusal{.error = UpdateError("The announcement's signed statement cannot be read",
                                             statement.error())};
  }
  // Refusals from here on go through refused() or set the facts themselves, since the statement is
  // now verified.
  const StatementFacts facts{.serial = statement->serial,
                             .expires = statement->expires,
                             .size = statement->size,
                             .key_id = key_id(*key)};
  const auto refused = [&](UpdateError error) {
    return TrustRefusal{.error = std::move(error), .facts = facts};
  };
  // A valid signature is not enough: one key may sign statements for several programs or flavours.
  if (statement->program != kProgramName || statement->flavour != kStandaloneFlavour) {
    return refused(UpdateError(fmt::format(
        "The signed statement is for {} ({}), not {} ({})", shown_on_one_line(statement->program),
        shown_on_one_line(statement->flavour), kProgramName, kStandaloneFlavour)));
  }
  if (auto differs = disagreement(metadata, *statement)) {
    return refused(std::move(*differs));
  }
  // The highest serial recorded for a key still in the adopted set. With serial 12 for a kept key
  // and 40 for a dropped one, the floor is 12. It stays 0 when no kept key has a record, which
  // refuses nothing.
  std::uint64_t floor = 0;
  std::string floor_key;
  for (const auto& [each, serial] : known.serials) {
    if (holds_key(trusted, each) && serial > floor) {
      floor = serial;
      floor_key = each;
    }
  }
  // Taken only when the key set's floor is the higher one, so that the message names the limit
  // that binds. For serial 5, a set floor of 10 and a recorded floor of 20, this is skipped and
  // the next check refuses with 20.
  if (statement->serial < trusted.serial_floor && trusted.serial_floor > floor) {
    return refused(UpdateError(fmt::format(
        "The statement's serial {} is lower than {}, below which key set version {} believes no "
        "serial: the server may be stale or replaying an old announcement",
        statement->serial, trusted.serial_floor, trusted.version)));
  }
  // An equal serial passes, so the same announcement can be judged again on a later run.
  if (statement->serial < floor) {
    return refused(UpdateError(fmt::format(
        "The statement's serial {} is lower than {}, which key {} signed in an announcement this "
        "program verified before: the server may be stale or replaying an old announcement",
        statement->serial, floor, key_id(floor_key))));
  }
  const std::uint64_t clock = epoch_seconds(now);
  const auto tolerance = static_cast<std::uint64_t>(kClockTolerance.count());
  if (statement->issued > saturating_add(clock, tolerance)) {
    return refused(UpdateError(fmt::format(
        "The statement was issued at {}, more than an hour after this machine's clock ({}): this "
        "machine's clock, or the publisher's, is wrong",
        shown_time(statement->issued), shown_time(clock))));
  }
  // What the program knows now: the serials of the keys still trusted,
  // this statement's among them.
  TrustedAnnouncement trusted_announcement{
      .statement = *statement,
      .facts = facts,
      .state =
          merged_trust(known, TrustState{.keys = trusted, .serials = {{*key, statement->serial}}}),
      .notes = walk.notes};
  // Expiry comes last because it is the one check that allow_expired waives; all the others have
  // passed by now. With a tolerance of 3600 seconds, an expiry of 1000 is refused from clock 4601
  // on.
  if (saturating_add(statement->expires, tolerance) < clock) {
    const std::string expired = fmt::format(
        "The announcement expired at {} (its statement of serial {} was issued at {}; this "
        "machine's clock says {})",
        shown_time(statement->expires), statement->serial, shown_time(statement->issued),
        shown_time(clock));
    if (!allow_expired) {
      return TrustRefusal{
          .expired = true,
          .error = UpdateError(expired + ": the server may be stale or replaying an old "
                                         "announcement"),
          .facts = facts};
    }
    // The returned state includes this statement's serial even though it has expired.
    trusted_announcement.notes.push_back(expired + "; it is let through for this run, as asked");
  }
  return trusted_announcement;
}

}  // namespace

result_and_text::BasicResult<TrustedAnnouncement, TrustRefusal> judge_announcement(
    const UpdateMetadata& metadata, const TrustState& known,
    std::chrono::system_clock::time_point now, bool allow_expired) {
  const ChainWalk walk = walk_key_chain(known.keys, metadata.key_documents);
  auto judged = judge_walked(metadata, known, walk, now, allow_expired);
  // judge_walked() leaves the notes out of its refusals, so they are added here for all of them. A
  // success already holds them, along with any note on expiry.
  if (!judged) {
    TrustRefusal refusal = judged.error();
    refusal.notes = walk.notes;
    return refusal;
  }
  return judged;
}

}  // namespace self_update
