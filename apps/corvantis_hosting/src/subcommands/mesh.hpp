// mesh: the lowest-latency edge node of the Anycast mesh for a region.
#pragma once

#include <string>
#include <string_view>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

struct Mesh {
  std::string region;
  friend bool operator==(const Mesh&, const Mesh&) = default;

  // The regions that the documentation shows; any other text is routed too.
  static constexpr std::string_view kDocumentedRegions[] = {"Asia-South", "EU-West", "US-East"};
  static constexpr SubcommandTexts kTexts = {
      .name = "mesh",
      .about = "Query lowest-latency edge node in the Anycast mesh",
      .example = "corvantis-hosting mesh --region EU-West",
      .option_slots = {{
          {.short_name = 'r',
           .long_name = "region",
           .value_name = "REGION",
           .default_value = "Asia-South",
           .description = "Client region to route, matched by keyword whatever its letter case",
           .completion = ValueCompletion::kSuggestions,
           .suggestions = kDocumentedRegions},
      }},
  };
  [[nodiscard]] static Mesh from_values(const OptionValues& values);
  // Prints nothing when no node serves the region.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
