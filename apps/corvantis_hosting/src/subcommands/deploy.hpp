// deploy: registers a domain's blue and green slots and flips them.
#pragma once

#include <string>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"
#include "web_orvik_engine/settings.hpp"

namespace corvantis_hosting::command {

// Carries just the domain; the two release names are fixed in run().
struct Deploy {
  std::string domain;
  friend bool operator==(const Deploy&, const Deploy&) = default;

  // Must stay constexpr, because the subcommand table is built from it at compile time. A
  // static_assert there also demands from_values() as long as an option is listed here.
  static constexpr SubcommandTexts kTexts = {
      .name = "deploy",
      .about = "Flip blue/green production deployment slot with zero downtime",
      .example = "corvantis-hosting deploy --domain shop.example",
      .option_slots = {{
          {.short_name = 'd',
           .long_name = "domain",
           .value_name = "DOMAIN",
           .default_value = web_orvik_engine::kDefaultAppDomain,
           .description = "Domain whose blue and green slots are registered and flipped"},
      }},
  };
  // Asks for the option by the long name declared above, so a rename has to change both. The
  // default domain covers a command line without the option.
  [[nodiscard]] static Deploy from_values(const OptionValues& values);
  // Fails with the engine's error when the flip fails.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
