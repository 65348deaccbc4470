// Building the fleet and the queries that several parts of the program share.
#pragma once

#include <string>
#include <vector>

#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {

// Number of snapshots the vault of a new fleet keeps.
inline constexpr std::size_t kSnapshotRetention = 50;

// An empty fleet: no records, a new empty vault, a retention of 50.
[[nodiscard]] HostingFleet new_fleet();

// Puts the default contents into a fleet fresh from new_fleet: the tenant
// "tenant_prime", the virtual host of the default application domain, the jail
// "tenant_prime_jail" and the three anycast nodes (Mumbai, Frankfurt, Virginia).
void seed_fleet(HostingFleet& fleet);

// The stored domain of every active virtual host, in the registry's own
// (unspecified) order.
[[nodiscard]] std::vector<std::string> active_vhost_domains(const Registry<VirtualHost>& vhosts);

// "Corvantis Hosting Fleet: N Tenants, N VHosts, ..." with no line break. The
// VHosts figure counts active hosts only.
[[nodiscard]] std::string fleet_summary(const HostingFleet& fleet);

}  // namespace web_orvik_engine
