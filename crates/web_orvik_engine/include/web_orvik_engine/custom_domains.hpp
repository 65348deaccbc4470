// The custom-domain gateway: maps the sample client's store domain to the
// platform's edge with a certificate identifier derived from the domain. No
// certificate authority is contacted.
#pragma once

#include <string>
#include <string_view>

#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {

inline constexpr std::string_view kCertificateLabel = "_ESOIYMICQ_TLSC_DYL_0535";
inline constexpr std::string_view kCustomDomainTenant = "agency_cloud_01";
inline constexpr std::string_view kAutoProvisionedTls = "Active (Auto-Provisioned 0-RTT)";

// sha256_hex of the lower-cased domain immediately followed by the label.
[[nodiscard]] std::string certificate_id(std::string_view lower_cased_domain);

// Maps the built-in store domain, stores a copy of the record under its
// lower-cased domain (replacing an earlier one) and returns the record.
CustomDomain map_custom_domain(HostingFleet& fleet);

// The same mapping for any domain; map_custom_domain uses the store domain.
CustomDomain map_custom_domain(HostingFleet& fleet, std::string_view domain);

}  // namespace web_orvik_engine
