// Tenants and virtual hosts.
#pragma once

#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace web_orvik_engine {

// Stores the tenant under its tenant_id. Fails with "Tenant already exists: "
// + tenant_id when that id (compared byte for byte) is taken; the registry is
// then left unchanged.
Status create_tenant(Registry<Tenant>& tenants, Tenant tenant);

// Stores the host under its lower-cased domain, replacing any host whose
// domain differs only in letter case. Cannot fail.
void register_vhost(Registry<VirtualHost>& vhosts, VirtualHost vhost);

}  // namespace web_orvik_engine
