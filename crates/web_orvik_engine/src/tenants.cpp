#include "web_orvik_engine/tenants.hpp"

#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {

Status create_tenant(Registry<Tenant>& tenants, Tenant tenant) {
  if (tenants.contains(tenant.tenant_id)) {
    return EngineError{"Tenant already exists: " + tenant.tenant_id};
  }
  tenants.insert_or_assign(tenant.tenant_id, std::move(tenant));
  return {};
}

void register_vhost(Registry<VirtualHost>& vhosts, VirtualHost vhost) {
  vhosts.insert_or_assign(lower_case(vhost.domain), std::move(vhost));
}

}  // namespace web_orvik_engine
