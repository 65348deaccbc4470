/*
 * Checks what a new fleet holds, what seeding adds to it, and how the summary and the list of
 * active domains are derived from the registries. Each test builds its own fleet with new_fleet
 * and, where contents are needed, passes it to seed_fleet before looking at it. The expected
 * records are written out in full, so a change to the seeded defaults has to be repeated here.
 */
#include "web_orvik_engine/fleet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web_orvik_engine/appliance/hot_snapshot_backup_vault.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace web_orvik_engine {
namespace {

// The vault object must exist from the start even though it holds no snapshots; the ASSERT stops
// the test before a null pointer would be dereferenced.
TEST(NewFleet, IsEmptyWithAVaultAndRetention) {
  const HostingFleet fleet = new_fleet();
  EXPECT_TRUE(fleet.anycast_nodes.empty());
  EXPECT_TRUE(fleet.tenants.empty());
  EXPECT_TRUE(fleet.vhosts.empty());
  EXPECT_TRUE(fleet.jails.empty());
  EXPECT_TRUE(fleet.workers.empty());
  EXPECT_TRUE(fleet.deployment_slots.empty());
  EXPECT_TRUE(fleet.custom_domains.empty());
  ASSERT_NE(fleet.snapshot_vault, nullptr);
  EXPECT_TRUE(vault_snapshots(*fleet.snapshot_vault).empty());
  EXPECT_EQ(fleet.snapshot_retention, 50U);
  // The summary names its counts even when they are zero.
  EXPECT_EQ(fleet_summary(fleet),
            "Corvantis Hosting Fleet: 0 Tenants, 0 VHosts, 0 cgroups Jails, 0 Wasm Workers, 0 "
            "Anycast Nodes");
}

TEST(SeedFleet, PutsTheDefaultContents) {
  HostingFleet fleet = new_fleet();
  seed_fleet(fleet);

  ASSERT_EQ(fleet.tenants.size(), 1U);
  // Positional initialisation: the values follow the declaration order of the fields, so
  // reordering them in Tenant changes the meaning of this record.
  const Tenant expected_tenant{"tenant_prime",
                               "Corvantis Cloudways Alternative",
                               {"app.velmora.cloud", "api.velmora.cloud"},
                               20480,
                               1420,
                               500,
                               34,
                               true};
  EXPECT_EQ(fleet.tenants.at("tenant_prime"), expected_tenant);

  ASSERT_EQ(fleet.vhosts.size(), 1U);
  const VirtualHost expected_vhost{"app.velmora.cloud", "/var/www/vhosts/app_velmora",
                                   "/var/www/vhosts/app_velmora/404.html", 100, true};
  EXPECT_EQ(fleet.vhosts.at("app.velmora.cloud"), expected_vhost);

  ASSERT_EQ(fleet.jails.size(), 1U);
  const CgroupJail expected_jail{"tenant_prime_jail", 1024, 52428800, 500, 256};
  EXPECT_EQ(fleet.jails.at("tenant_prime_jail"), expected_jail);

  // Vector equality includes order, and order matters: the node look-up takes the first match in
  // the list.
  const std::vector<AnycastNode> expected_nodes = {
      {"edge-in-bom-01", "Asia-South (Mumbai)", "103.21.244.12", "Healthy", 1.4},
      {"edge-eu-fra-01", "EU-Central (Frankfurt)", "185.190.140.55", "Healthy", 22.1},
      {"edge-us-iad-01", "US-East (Virginia)", "198.51.100.89", "Healthy", 45.3},
  };
  EXPECT_EQ(fleet.anycast_nodes, expected_nodes);

  // Seeding leaves these registries and the vault as new_fleet made them.
  EXPECT_TRUE(fleet.workers.empty());
  EXPECT_TRUE(fleet.deployment_slots.empty());
  EXPECT_TRUE(fleet.custom_domains.empty());
  EXPECT_TRUE(vault_snapshots(*fleet.snapshot_vault).empty());
  EXPECT_EQ(active_vhost_domains(fleet.vhosts), std::vector<std::string>{"app.velmora.cloud"});
  EXPECT_EQ(fleet_summary(fleet),
            "Corvantis Hosting Fleet: 1 Tenants, 1 VHosts, 1 cgroups Jails, 0 Wasm Workers, 3 "
            "Anycast Nodes");
}

// Registers one inactive and one active host beside the seeded one. The registry keys are lower
// case, but the list must report the domain stored in the record.
TEST(ActiveVhostDomains, SkipsInactiveHostsAndKeepsTheCallersSpelling) {
  HostingFleet fleet = new_fleet();
  seed_fleet(fleet);
  register_vhost(fleet.vhosts, VirtualHost{.domain = "Dormant.Example",
                                           .document_root = "/srv/d",
                                           .error_page = {},
                                           .quota = 1,
                                           .active = false});
  register_vhost(fleet.vhosts, VirtualHost{.domain = "Shop.Example",
                                           .document_root = "/srv/s",
                                           .error_page = {},
                                           .quota = 1,
                                           .active = true});

  std::vector<std::string> domains = active_vhost_domains(fleet.vhosts);
  // Sorting frees the check from the registry's iteration order. Bytes are compared, so
  // "Shop.Example" comes before "app.velmora.cloud": 'S' is 0x53 and 'a' is 0x61.
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::string>{"Shop.Example", "app.velmora.cloud"}));
  // Three hosts are stored while the summary below reports two, because it leaves the inactive one
  // out.
  EXPECT_EQ(fleet.vhosts.size(), 3U);
  EXPECT_EQ(fleet_summary(fleet),
            "Corvantis Hosting Fleet: 1 Tenants, 2 VHosts, 1 cgroups Jails, 0 Wasm Workers, 3 "
            "Anycast Nodes");
}

TEST(SeedFleet, EachFleetIsIndependent) {
  HostingFleet first = new_fleet();
  seed_fleet(first);
  // Clearing one fleet after seeding would show up in the second if both shared a registry or a
  // seeding step ran just once per process.
  first.jails.clear();
  HostingFleet second = new_fleet();
  seed_fleet(second);
  EXPECT_EQ(second.jails.size(), 1U);
  // The vaults are held by pointer, so distinct addresses show that no snapshot history is shared.
  EXPECT_NE(first.snapshot_vault, second.snapshot_vault);
}

}  // namespace
}  // namespace web_orvik_engine
