// backup: takes a hot snapshot of a site into the fleet's vault.
#pragma once

#include <string>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"
#include "web_orvik_engine/settings.hpp"

namespace corvantis_hosting::command {

// The parsed command as a plain record: from_values() fills it, and run() reads it without
// changing it.
struct Backup {
  std::string domain;
  friend bool operator==(const Backup&, const Backup&) = default;

  // One slot is filled and the other three stay empty, so options() yields a single option. Its
  // long name must match the one from_values() asks for, or that read throws std::logic_error.
  static constexpr SubcommandTexts kTexts = {
      .name = "backup",
      .about = "Create 2-second zstd encrypted hot-snapshot backup",
      .example = "corvantis-hosting backup --domain shop.example",
      .option_slots = {{
          {.short_name = 'd',
           .long_name = "domain",
           .value_name = "DOMAIN",
           .default_value = web_orvik_engine::kDefaultAppDomain,
           .description = "Domain of the site to snapshot"},
      }},
  };
  // The default domain gives text() a value to return even when --domain is not typed.
  [[nodiscard]] static Backup from_values(const OptionValues& values);
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
