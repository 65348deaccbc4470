// update: replaces the program with the newer release that an announcement
// names, checks for one, or rolls back to the previous program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async_runtime/runtime_fwd.hpp"
#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

struct Update {
  std::optional<std::string> from;  // absent: the build's announcement URL
  bool check = false;               // only say whether a newer version is announced
  bool rollback = false;            // put the backup back in place
  bool json = false;                // the outcome as one JSON object on standard output
  bool allow_expired = false;       // believe an expired announcement for this run
  friend bool operator==(const Update&, const Update&) = default;

  // A rollback reads no announcement; a check changes nothing.
  static constexpr std::string_view kCheckExcludes[] = {"rollback"};
  static constexpr std::string_view kRollbackExcludes[] = {"check", "from", "allow-expired"};
  static constexpr std::string_view kAllowExpiredExcludes[] = {"rollback"};
  // No default for --from: the build's announcement URL may differ from
  // build to build, and the help texts and manual page may not.
  static constexpr SubcommandTexts kTexts = {
      .name = "update",
      .about = "Download, verify and install the newer release that an announcement names",
      .example = "corvantis-hosting update --from https://updates.example/latest.json",
      .help_describes_options = true,
      .help_footer =
          "This program is {}.\n"
          "A standalone program keeps the previous one beside it, with .old after its name, "
          "until the next update.\n"
          "Exit status: 0 when the program was replaced, is up to date, stays at a version after "
          "a rollback or was rolled back; 100 when --check finds a newer version; 1 when the "
          "update, check or rollback did not take place (nothing was changed), or a package "
          "manager updates this program.\n"
          "An update or a check believes only an announcement whose signed statement is by a "
          "key this program trusts, agrees with it, is not older than one seen before and has "
          "not expired.\n"
          "See man corvantis-hosting for the announcement, the checks, the time limits and the "
          "JSON.",
      .option_slots = {{
          {.short_name = 'f',
           .long_name = "from",
           .value_name = "LOCATION",
           .default_value = std::nullopt,
           .description = "Where the update announcement is read: an https:// URL, a loopback "
                          "http:// URL or a file; without it, the announcement URL this build "
                          "was made with",
           .completion = ValueCompletion::kFileNames},
          {.short_name = 'c',
           .long_name = "check",
           .type = ValueType::kNone,
           .description = "Only say whether a newer version is announced, downloading "
                          "nothing: exit status 0 when up to date, 100 when there is one",
           .excludes = kCheckExcludes},
          {.short_name = 'r',
           .long_name = "rollback",
           .type = ValueType::kNone,
           .description = "Put the previous program (the .old backup) back in place, and stay "
                          "at that version until a newer one than the replaced is announced",
           .excludes = kRollbackExcludes},
          {.short_name = 'j',
           .long_name = "json",
           .type = ValueType::kNone,
           .description = "Print the outcome as one JSON object on standard output, and every "
                          "other line on standard error"},
          {.short_name = 'e',
           .long_name = "allow-expired",
           .type = ValueType::kNone,
           .description = "Believe an announcement whose signed statement has expired, for "
                          "this run only (a server known to be stale); every other check stays",
           .excludes = kAllowExpiredExcludes},
      }},
  };
  // Here rather than beside run(), which has two definitions.
  [[nodiscard]] static Update from_values(const OptionValues& values) {
    return Update{.from = values.optional_text("from"),
                  .check = values.flag("check"),
                  .rollback = values.flag("rollback"),
                  .json = values.flag("json"),
                  .allow_expired = values.flag("allow-expired")};
  }
  // Reads the announcement and, when it names a newer version, lets the
  // self-update facility replace the program on `runtime`'s workers, waiting
  // for its outcome. Throws ReportedFailure after a failure and its causes
  // are on standard error, and async_runtime::StartError when the workers
  // cannot be started. In a build that a package manager updates, it only
  // fails, pointing to that manager. Each program links one of the two
  // definitions.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet, Console& out,
                                             async_runtime::Runtime& runtime) const;
};

}  // namespace corvantis_hosting::command
