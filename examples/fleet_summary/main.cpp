// Builds a fleet, registers a virtual host and prints the fleet's summary,
// then asks the updater whether a version is newer than the running one.
#include <iostream>

#include "self_update/version_order.hpp"
#include "web_orvik_engine/fleet.hpp"
#include "web_orvik_engine/tenants.hpp"

int main() {
  web_orvik_engine::HostingFleet fleet = web_orvik_engine::new_fleet();
  web_orvik_engine::seed_fleet(fleet);
  web_orvik_engine::register_vhost(fleet.vhosts,
                                   web_orvik_engine::VirtualHost{.domain = "shop.example",
                                                                 .document_root = "/srv/shop",
                                                                 .error_page = {},
                                                                 .quota = 100,
                                                                 .active = true});
  std::cout << web_orvik_engine::fleet_summary(fleet) << '\n';
  std::cout << "0.2.0 is newer than 0.1.0: " << std::boolalpha
            << self_update::is_newer_version("0.1.0", "0.2.0") << '\n';
}
