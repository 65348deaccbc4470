// The handlers that need no engine operation beyond the fleet's own queries:
// the status report, the bare invocation's hint and mcp's readiness line.
#include <algorithm>
#include <string>

#include "handlers.hpp"
#include "web_orvik_engine/fleet.hpp"

namespace corvantis_hosting {

void print_hint(Console& out) {
  out.line("Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1)");
  out.line(
      "Run with --help for command listing or execute 'corvantis-hosting demo' for live tests.");
}

// The counts and the host list are read from the fleet at call time, while the title and the
// ONLINE line are fixed text. With no active hosts the count is 0 and nothing stands between the
// last two rules.
web_orvik_engine::Status handle_status(HostingFleet& fleet, const command::Status& /*options*/,
                                       Console& out) {
  out.line(kEqualsRule);
  out.line("   CORVANTIS WEB HOSTING OS & VPS FLEET PLATFORM (10-IN-1)");
  out.line("   Autonomous Server Management | Zero Cloud Infrastructure Overhead");
  out.line(kEqualsRule);
  out.line("  Infrastructure Status   : ONLINE (Active Corvantis Node)");
  out.print("  Active Virtual Hosts    : {}",
            web_orvik_engine::active_vhost_domains(fleet.vhosts).size());
  out.print("  Active Anycast Edges    : {}", fleet.anycast_nodes.size());
  out.line(kHyphenRule);
  for (const std::string& domain : web_orvik_engine::active_vhost_domains(fleet.vhosts)) {
    std::string root = domain;
    // The printed root is derived from the domain by turning dots into underscores: shop.example
    // gives /var/www/shop_example. A copy is edited because the same line also prints the domain
    // unchanged.
    std::replace(root.begin(), root.end(), '.', '_');
    out.print("  [VHOST ACTIVE] Domain: {} Root: /var/www/{}", pad_right(domain, 30), root);
  }
  out.line(kEqualsRule);
  return {};
}

web_orvik_engine::Status handle_mcp(HostingFleet& /*fleet*/, const command::Mcp& /*options*/,
                                    Console& out) {
  // The message has no id member, which makes it a JSON-RPC notification: the receiver sends no
  // reply.
  out.line(R"({"jsonrpc":"2.0","method":"corvantis.hosting.ready","params":{"status":"online"}})");
  return {};
}

}  // namespace corvantis_hosting
