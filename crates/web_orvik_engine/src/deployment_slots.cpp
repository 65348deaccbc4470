/*
 * Tracks which of two releases is live for a domain. Registration must come before flipping, and
 * both lower-case the domain, so a flip finds the record under any letter case. A flip changes the
 * slot name and the time, while the release names stay put.
 */
#include "web_orvik_engine/deployment_slots.hpp"

#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {

void register_deployment(HostingFleet& fleet, std::string_view domain,
                         std::string_view blue_release, std::string_view green_release,
                         const UnixClock& clock) {
  std::string key = lower_case(domain);
  DeploymentSlot slot{
      .domain = key,
      .active_slot = "blue",
      .blue_release = std::string(blue_release),
      .green_release = std::string(green_release),
      .updated_at = clock(),
  };
  fleet.deployment_slots.insert_or_assign(std::move(key), std::move(slot));
}

Result<std::string> flip_deployment(HostingFleet& fleet, std::string_view domain,
                                    const UnixClock& clock) {
  const auto found = fleet.deployment_slots.find(lower_case(domain));
  if (found == fleet.deployment_slots.end()) {
    return EngineError{"Deployment slot not registered for domain: " + std::string(domain)};
  }
  DeploymentSlot& slot = found->second;
  // After registration the first flip gives "green" and the second "blue" again.
  slot.active_slot = slot.active_slot == "blue" ? "green" : "blue";
  slot.updated_at = clock();
  return slot.active_slot;
}

}  // namespace web_orvik_engine
