/*
 * Creates a fleet, fills it with default contents and reads it back for listings and totals.
 * new_fleet comes first, since it allocates the vault that create_snapshot dereferences; seeding
 * then leaves workers, deployment slots and custom domains untouched.
 */
#include "web_orvik_engine/fleet.hpp"

#include <fmt/core.h>

#include "web_orvik_engine/settings.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace web_orvik_engine {

HostingFleet new_fleet() {
  HostingFleet fleet;
  // A plain HostingFleet has a null vault and a retention of 0, so both are set here. Copies of
  // the fleet share this one vault.
  fleet.snapshot_vault = std::make_shared<SnapshotVault>();
  fleet.snapshot_retention = kSnapshotRetention;
  return fleet;
}

void seed_fleet(HostingFleet& fleet) {
  // Seeding writes straight into the registries: there is nothing to refuse.
  fleet.tenants.insert_or_assign(
      "tenant_prime",
      Tenant{
          .tenant_id = "tenant_prime",
          .display_name = "Corvantis Cloudways Alternative",
          .domains = {std::string(kDefaultAppDomain), std::string(kDefaultApiDomain)},
          .disk_quota_mb = 20480,
          .quota_2 = 1420,
          .quota_3 = 500,
          .quota_4 = 34,
          .active = true,
      });
  // The key is derived inside register_vhost, whereas the tenant and jail keys are spelled out and
  // must match the identifier and name in their records.
  register_vhost(fleet.vhosts, VirtualHost{
                                   .domain = std::string(kDefaultAppDomain),
                                   .document_root = "/var/www/vhosts/app_velmora",
                                   .error_page = "/var/www/vhosts/app_velmora/404.html",
                                   .quota = 100,
                                   .active = true,
                               });
  fleet.jails.insert_or_assign("tenant_prime_jail", CgroupJail{
                                                        .name = "tenant_prime_jail",
                                                        .memory_limit_mb = 1024,
                                                        .byte_limit = 52428800,
                                                        .weight = 500,
                                                        .pids_max = 256,
                                                    });
  // Assignment replaces the whole list, so seeding twice still leaves three nodes. optimal_node
  // searches each node_id for "bom", "fra" or "iad"; renaming one without its code leaves that
  // site unmatched.
  fleet.anycast_nodes = {
      {"edge-in-bom-01", "Asia-South (Mumbai)", "103.21.244.12", "Healthy", 1.4},
      {"edge-eu-fra-01", "EU-Central (Frankfurt)", "185.190.140.55", "Healthy", 22.1},
      {"edge-us-iad-01", "US-East (Virginia)", "198.51.100.89", "Healthy", 45.3},
  };
}

std::vector<std::string> active_vhost_domains(const Registry<VirtualHost>& vhosts) {
  std::vector<std::string> domains;
  for (const auto& [key, vhost] : vhosts) {
    if (vhost.active) {
      // The record's domain is copied, not the lower-cased key, which preserves the spelling it
      // was registered with.
      domains.push_back(vhost.domain);
    }
  }
  return domains;
}

std::string fleet_summary(const HostingFleet& fleet) {
  // A freshly seeded fleet reports 1 tenant, 1 host, 1 jail, 0 workers and 3 nodes. Tenants count
  // whether active or not.
  return fmt::format(
      "Corvantis Hosting Fleet: {} Tenants, {} VHosts, {} cgroups Jails, {} Wasm Workers, {} "
      "Anycast Nodes",
      fleet.tenants.size(), active_vhost_domains(fleet.vhosts).size(), fleet.jails.size(),
      fleet.workers.size(), fleet.anycast_nodes.size());
}

}  // namespace web_orvik_engine
