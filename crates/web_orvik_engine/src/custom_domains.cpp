/*
 * Builds a custom-domain record from constants and the lower-cased domain, then files it in the
 * fleet. One lowered string serves as record field, hash input and registry key, so spellings that
 * differ only in case share one entry and one certificate identifier.
 */
#include "web_orvik_engine/custom_domains.hpp"

#include "web_orvik_engine/settings.hpp"
#include "web_orvik_engine/sha256.hpp"
#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {

std::string certificate_id(std::string_view lower_cased_domain) {
  Sha256 hasher;
  hasher.update(lower_cased_domain);
  hasher.update(kCertificateLabel);
  return hasher.hex_digest();
}

CustomDomain map_custom_domain(HostingFleet& fleet) {
  return map_custom_domain(fleet, kSampleStoreDomain);
}

CustomDomain map_custom_domain(HostingFleet& fleet, std::string_view domain) {
  std::string lowered = lower_case(domain);
  CustomDomain record{
      .domain = lowered,
      .tenant_id = std::string(kCustomDomainTenant),
      .edge_target = std::string(kEdgeHostName),
      .tls_status = std::string(kAutoProvisionedTls),
      .certificate_id = certificate_id(lowered),
  };
  // `lowered` is moved only after the record has copied and hashed it.
  fleet.custom_domains.insert_or_assign(std::move(lowered), record);
  return record;
}

}  // namespace web_orvik_engine
