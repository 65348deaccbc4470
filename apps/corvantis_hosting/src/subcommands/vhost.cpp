/*
 * Either adds one virtual host to the fleet or prints the active ones, depending on which options
 * were given. Both paths end in success.
 */
#include "subcommands/vhost.hpp"

#include <string>

#include "web_orvik_engine/fleet.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Vhost Vhost::from_values(const OptionValues& values) {
  return Vhost{.domain = values.optional_text("domain"), .root = values.optional_text("root")};
}

engine::Status Vhost::run(engine::HostingFleet& fleet, Console& out) const {
  // Tests presence, not content: an optional holding an empty string counts as given. With just
  // one of the two, the value is ignored and the list is printed.
  if (domain && root) {
    // Only the domain and root come from the command line; the other settings are the same for
    // each host registered here.
    engine::register_vhost(fleet.vhosts, engine::VirtualHost{
                                             .domain = *domain,
                                             .document_root = *root,
                                             .error_page = std::nullopt,
                                             .quota = 100,
                                             .active = true,
                                         });
    out.print("[SUCCESS] Virtual Host '{}' successfully registered.", *domain);
    return {};
  }
  out.line("Active Virtual Hosts:");
  for (const std::string& listed : engine::active_vhost_domains(fleet.vhosts)) {
    out.print(" - {}", listed);
  }
  return {};
}

}  // namespace corvantis_hosting::command
