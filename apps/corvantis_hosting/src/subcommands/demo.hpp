// demo: all ten sub-engines on one fleet, with a verification report.
#pragma once

#include "console.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

struct Demo {
  friend bool operator==(const Demo&, const Demo&) = default;

  static constexpr SubcommandTexts kTexts = {
      .name = "demo",
      .about = "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines",
      .example = "corvantis-hosting demo",
  };
  // Throws FatalError when the mesh step finds no node.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
