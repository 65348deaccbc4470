#include "web_orvik_engine/tenants.hpp"

#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {

Status create_tenant(Registry<Tenant>& tenants, Tenant tenant) {
  const auto [stored, inserted] = tenants.try_emplace(tenant.tenant_id, std::move(tenant));
  if (!inserted) {
    return EngineError{"Tenant already exists: " + stored->first};
  }
  return {};
}

void register_vhost(Registry<VirtualHost>& vhosts, VirtualHost vhost) {
  vhosts.insert_or_assign(lower_case(vhost.domain), std::move(vhost));
}

}  // namespace web_orvik_engine
