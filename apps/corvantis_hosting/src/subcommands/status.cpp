/*
 * Prints a banner, the counts of active hosts and edge nodes, then one line per active host. It
 * only reads the fleet, so the count and the list below it agree.
 */
#include "subcommands/status.hpp"

#include <algorithm>
#include <string>

#include "web_orvik_engine/fleet.hpp"

namespace corvantis_hosting::command {

web_orvik_engine::Status Status::run(web_orvik_engine::HostingFleet& fleet, Console& out) const {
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
    // A copy, since the domain itself is printed unchanged on the same line.
    std::string root = domain;
    // The path is derived from the domain: shop.example is shown as /var/www/shop_example.
    std::replace(root.begin(), root.end(), '.', '_');
    out.print("  [VHOST ACTIVE] Domain: {} Root: /var/www/{}", pad_right(domain, 30), root);
  }
  out.line(kEqualsRule);
  return {};
}

}  // namespace corvantis_hosting::command
