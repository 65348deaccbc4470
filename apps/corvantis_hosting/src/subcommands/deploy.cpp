/*
 * Registers two fixed release names for a domain, flips between them and prints the slot that
 * results.
 */
#include "subcommands/deploy.hpp"

#include "web_orvik_engine/deployment_slots.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Deploy Deploy::from_values(const OptionValues& values) {
  return Deploy{.domain = values.text("domain")};
}

engine::Status Deploy::run(engine::HostingFleet& fleet, Console& out) const {
  // The flip needs this registration before it; the success line is printed only when the flip
  // yields a slot.
  engine::register_deployment(fleet, domain, "sha256_release_blue_v1", "sha256_release_green_v2");
  const auto slot = engine::flip_deployment(fleet, domain);
  if (!slot.ok()) {
    return slot.error();
  }
  out.print("[SUCCESS] Blue/Green Traffic Flip for '{}' -> Active Slot: {}", domain,
            engine::upper_case(slot.value()));
  return {};
}

}  // namespace corvantis_hosting::command
