/*
 * Registers a worker on the requested route, invokes it there with a fixed JSON payload and prints
 * the elapsed time and output. Registration has to come first, because the invocation finds its
 * worker through the same fleet list and route.
 */
#include "subcommands/worker.hpp"

#include "web_orvik_engine/edge_workers.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Worker Worker::from_values(const OptionValues& values) {
  return Worker{.route = values.text("route")};
}

engine::Status Worker::run(engine::HostingFleet& fleet, Console& out) const {
  engine::register_worker(fleet.workers, engine::EdgeWorker{
                                             .name = "edge-auth-fn",
                                             .route = route,
                                             .module_hash = "d2e075a9a43a0170654ba45e",
                                             .resource_limit = 512,
                                             .latency_budget_us = 50,
                                         });
  const auto invocation = engine::invoke_worker(fleet.workers, route, R"({"action":"verify"})");
  // Checked before value() is used below. On failure nothing is printed and the worker just
  // registered is not removed here.
  if (!invocation.ok()) {
    return invocation.error();
  }
  out.print("[SUCCESS] Wasm Edge Worker Executed at route '{}' in {} us.", route,
            invocation.value().elapsed_us);
  // The output may not be valid UTF-8, so it is converted before being printed as text.
  out.print("Payload Output: {}", engine::utf8_lossy(invocation.value().output));
  return {};
}

}  // namespace corvantis_hosting::command
