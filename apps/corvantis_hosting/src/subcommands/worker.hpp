// worker: binds an edge worker to a route and invokes it there.
#pragma once

#include <string>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

struct Worker {
  std::string route;
  friend bool operator==(const Worker&, const Worker&) = default;

  static constexpr SubcommandTexts kTexts = {
      .name = "worker",
      .about = "Execute sub-50us WebAssembly micro-edge serverless invocation",
      .example = "corvantis-hosting worker --route /api/v2/login",
      .option_slots = {{
          {.short_name = 'r',
           .long_name = "route",
           .value_name = "ROUTE",
           .default_value = "/api/v1/auth",
           .description = "Route that the edge worker is bound to and invoked on"},
      }},
  };
  [[nodiscard]] static Worker from_values(const OptionValues& values);
  // Fails with the engine's error when the invocation fails.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
