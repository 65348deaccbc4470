#include "web_orvik_engine/tenants.hpp"

#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {

Status create_tenant(Registry<Tenant>& tenants, Tenant tenant) {
  // One look-up: the entry is made empty, then filled.
  const auto [stored, inserted] = tenants.try_emplace(tenant.tenant_id);
  if (!inserted) {
    return EngineError{"Tenant already exists: " + stored->first};
  }
  stored->second = std::move(tenant);
  return {};
}

void register_vhost(Registry<VirtualHost>& vhosts, VirtualHost vhost) {
  vhosts.insert_or_assign(lower_case(vhost.domain), std::move(vhost));
}

}  // namespace web_orvik_engine
