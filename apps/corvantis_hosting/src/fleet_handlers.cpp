// The handlers of vhost, jail, worker, deploy, backup and mesh: each calls
// the engine operations of its area of the fleet and prints what comes back.
#include <string>

#include "handlers.hpp"
#include "web_orvik_engine/anycast_mesh.hpp"
#include "web_orvik_engine/appliance/hot_snapshot_backup_vault.hpp"
#include "web_orvik_engine/deployment_slots.hpp"
#include "web_orvik_engine/edge_workers.hpp"
#include "web_orvik_engine/fleet.hpp"
#include "web_orvik_engine/jails.hpp"
#include "web_orvik_engine/tenants.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {

namespace engine = web_orvik_engine;

// Registers a host only when both a domain and a root are given. With neither, or with just one of
// them, control falls through to the listing, so a lone domain changes nothing in the fleet.
engine::Status handle_vhost(HostingFleet& fleet, const command::Vhost& options, Console& out) {
  if (options.domain && options.root) {
    // The command line supplies only the domain and root; the other fields are fixed here, so each
    // host registered this way starts active, with quota 100 and no error page.
    engine::register_vhost(fleet.vhosts, engine::VirtualHost{
                                             .domain = *options.domain,
                                             .document_root = *options.root,
                                             .error_page = std::nullopt,
                                             .quota = 100,
                                             .active = true,
                                         });
    out.print("[SUCCESS] Virtual Host '{}' successfully registered.", *options.domain);
    // A default Status means success. Returning here keeps the listing out of a registration's
    // report.
    return {};
  }
  out.line("Active Virtual Hosts:");
  // With no active hosts the loop prints nothing, and the heading stands alone.
  for (const std::string& domain : engine::active_vhost_domains(fleet.vhosts)) {
    out.print(" - {}", domain);
  }
  return {};
}

// Only the name and the memory limit come from the options. The same memory_mb value goes into the
// jail record and into the message, so the two agree.
engine::Status handle_jail(HostingFleet& fleet, const command::Jail& options, Console& out) {
  engine::create_jail(fleet.jails, engine::CgroupJail{
                                       .name = options.name,
                                       .memory_limit_mb = options.memory_mb,
                                       .byte_limit = 52428800,
                                       .weight = 500,
                                       .pids_max = 512,
                                   });
  out.print("[SUCCESS] Linux cgroups v2 Jail '{}' configured with {} MB hard memory limit.",
            options.name, options.memory_mb);
  return {};
}

// Registers a worker at the requested route, then invokes that same route with a fixed JSON
// payload. The order matters: the invocation is addressed by route and needs the worker already in
// fleet.workers.
engine::Status handle_worker(HostingFleet& fleet, const command::Worker& options, Console& out) {
  engine::register_worker(fleet.workers, engine::EdgeWorker{
                                             .name = "edge-auth-fn",
                                             .route = options.route,
                                             .module_hash = "d2e075a9a43a0170654ba45e",
                                             .resource_limit = 512,
                                             .latency_budget_us = 50,
                                         });
  const auto invocation =
      engine::invoke_worker(fleet.workers, options.route, R"({"action":"verify"})");
  // The error goes back before anything is printed, so a failed invocation leaves no success line,
  // and value() is read only once a result is known to exist.
  if (!invocation.ok()) {
    return invocation.error();
  }
  out.print("[SUCCESS] Wasm Edge Worker Executed at route '{}' in {} us.", options.route,
            invocation.value().elapsed_us);
  // The output need not be valid UTF-8, so it is turned into printable text first.
  out.print("Payload Output: {}", engine::utf8_lossy(invocation.value().output));
  return {};
}

// Records the domain's two fixed release identifiers, then flips its traffic. The flip uses the
// same domain and so must follow the registration.
engine::Status handle_deploy(HostingFleet& fleet, const command::Deploy& options, Console& out) {
  engine::register_deployment(fleet, options.domain, "sha256_release_blue_v1",
                              "sha256_release_green_v2");
  const auto slot = engine::flip_deployment(fleet, options.domain);
  if (!slot.ok()) {
    return slot.error();
  }
  out.print("[SUCCESS] Blue/Green Traffic Flip for '{}' -> Active Slot: {}", options.domain,
            engine::upper_case(slot.value()));
  // The slot name is upper-cased for display only: "green" would print as "GREEN".
  return {};
}

engine::Status handle_backup(HostingFleet& fleet, const command::Backup& options, Console& out) {
  // The snapshot comes back as a plain record rather than a result to check, so this handler has
  // no error branch and reports the ID, hash and size straight from it.
  const engine::HotSnapshot snapshot = engine::create_snapshot(
      fleet.snapshot_vault, fleet.snapshot_retention, options.domain, {"html", "assets"});
  out.print("[SUCCESS] 2-Second Hot-Snapshot Created for '{}'.", options.domain);
  out.print("  Snapshot ID   : {}", snapshot.snapshot_id);
  out.print("  SHA-256 Hash  : {}", snapshot.sha256);
  out.print("  Payload Size  : {} bytes (Compressed with zstandard)", snapshot.payload_size);
  return {};
}

engine::Status handle_mesh(HostingFleet& fleet, const command::Mesh& options, Console& out) {
  const engine::AnycastNode* node = engine::optimal_node(fleet.anycast_nodes, options.region);
  // A null node means that none was found for the region. The run then succeeds with no output,
  // and the check must stay ahead of the dereferences below.
  if (node == nullptr) {
    return {};
  }
  out.print("[ANYCAST ROUTE] Optimal Node for Region '{}':", options.region);
  out.print("  Node ID       : {}", node->node_id);
  out.print("  Location      : {}", node->location);
  out.print("  Public IP     : {}", node->public_ip);
  // Latency is rounded to two decimals, so 12.5 prints as "12.50 ms".
  out.print("  Ping Latency  : {:.2f} ms", node->latency_ms);
  return {};
}

}  // namespace corvantis_hosting
