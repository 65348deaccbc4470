/*
 * Keeps workers by route and answers an invocation with a digest of stored and passed text. The
 * same module hash and payload give the same output whatever the route or worker name.
 */
#include "web_orvik_engine/edge_workers.hpp"

#include "web_orvik_engine/sha256.hpp"

namespace web_orvik_engine {

void register_worker(Registry<EdgeWorker>& workers, EdgeWorker worker) {
  // The key is copied from the route before the worker is moved into the node.
  workers.insert_or_assign(worker.route, std::move(worker));
}

Result<WorkerInvocation> invoke_worker(const Registry<EdgeWorker>& workers, std::string_view route,
                                       std::string_view payload) {
  const auto found = workers.find(route);
  if (found == workers.end()) {
    return EngineError{"Wasm worker route not found: " + std::string(route)};
  }
  Sha256 hasher;
  hasher.update(found->second.module_hash);
  hasher.update(payload);
  // The JSON can be joined by hand without escaping, since the inserted digest holds only
  // hexadecimal digits.
  std::string output = R"({"status":"wasm_ok","output_hash":")";
  output += hasher.hex_digest();
  output += R"("})";
  return WorkerInvocation{.elapsed_us = kWorkerElapsedUs, .output = std::move(output)};
}

}  // namespace web_orvik_engine
