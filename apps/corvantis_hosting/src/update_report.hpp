// What an update, a check or a rollback came to, as `update --json` writes
// it for scripts: one JSON object of schema 1. Readers ignore the members
// they do not know, so that later versions may add members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/update_error.hpp"

namespace corvantis_hosting {

// The report's "state".
namespace update_state {
inline constexpr std::string_view kUpToDate = "up-to-date";
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kHeld = "held";
inline constexpr std::string_view kReplaced = "replaced";
inline constexpr std::string_view kRolledBack = "rolled-back";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kFailed = "failed";
}  // namespace update_state

// The members that differ from outcome to outcome; each absent one is
// written as null.
struct UpdateReport {
  std::string_view state = update_state::kFailed;
  std::optional<std::string> announced;  // the announced version, as written
  std::optional<bool> mandatory;
  std::optional<std::uint64_t> download_bytes;  // once the announcement states them
  std::optional<std::string> held_from;         // the version a rollback went back from
  std::optional<std::string> reason;            // why it was refused or failed
  std::vector<std::string> causes;              // the reason's causes, outermost first
  std::optional<std::string> command;           // what a person would run next
  std::optional<std::string> notes_url;         // the release notes that the announcement names
  // What the signed statement says, once it was read.
  std::optional<std::uint64_t> expires;  // seconds since the epoch, UTC
  std::optional<std::uint64_t> serial;
  std::optional<std::string> key_id;  // of the key that signed it
  // The way an update downloads, or downloaded, the image ("patch from
  // v0.1.0", "compressed image", "image"), its bytes, and once replaced the
  // bytes received over every way tried.
  std::optional<std::string> download_way;
  std::optional<std::uint64_t> download_way_bytes;
  std::optional<std::uint64_t> downloaded_bytes;
};

// A refusal or failure for `error`: its message is the reason, its causes'
// messages the causes.
[[nodiscard]] UpdateReport failure_report(std::string_view state,
                                          const self_update::UpdateError& error);

// The report as one line of JSON, with the schema, this program's name,
// flavour and running version before the members of `report`.
[[nodiscard]] std::string report_json(const UpdateReport& report);

}  // namespace corvantis_hosting
