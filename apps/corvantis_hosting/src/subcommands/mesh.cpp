/*
 * Asks the engine for the best node for the requested region and prints its details. The node
 * stays the engine's: run only reads it through a pointer.
 */
#include "subcommands/mesh.hpp"

#include "web_orvik_engine/anycast_mesh.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Mesh Mesh::from_values(const OptionValues& values) { return Mesh{.region = values.text("region")}; }

engine::Status Mesh::run(engine::HostingFleet& fleet, Console& out) const {
  const engine::AnycastNode* node = engine::optimal_node(fleet.anycast_nodes, region);
  // An unserved region still counts as success, so a caller can tell it only by the empty output.
  if (node == nullptr) {
    return {};
  }
  out.print("[ANYCAST ROUTE] Optimal Node for Region '{}':", region);
  out.print("  Node ID       : {}", node->node_id);
  out.print("  Location      : {}", node->location);
  out.print("  Public IP     : {}", node->public_ip);
  out.print("  Ping Latency  : {:.2f} ms", node->latency_ms);
  return {};
}

}  // namespace corvantis_hosting::command
