// mcp: the JSON-RPC bridge's readiness line.
#pragma once

#include "console.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

// Carries no fields because the subcommand declares no options, so any two values compare equal.
struct Mcp {
  friend bool operator==(const Mcp&, const Mcp&) = default;

  // With no option slots there is nothing to convert, hence no from_values beside run.
  static constexpr SubcommandTexts kTexts = {
      .name = "mcp",
      .about = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
      .example = "corvantis-hosting mcp",
  };
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
