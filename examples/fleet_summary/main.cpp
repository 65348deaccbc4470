// Builds a fleet, registers a virtual host and prints the fleet's summary.
#include <iostream>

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
}
