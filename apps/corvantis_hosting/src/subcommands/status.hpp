// status: the fleet's telemetry, its active virtual hosts and quotas.
#pragma once

#include "console.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

// Shares its name with the engine's result type. Inside this struct a plain Status means the
// subcommand, which has no options and so no fields.
struct Status {
  friend bool operator==(const Status&, const Status&) = default;

  static constexpr SubcommandTexts kTexts = {
      .name = "status",
      .about = "Display hosting fleet telemetry, active virtual hosts, and resource quotas",
      .example = "corvantis-hosting status",
  };
  // The return type must stay qualified, or it would name this struct instead.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
