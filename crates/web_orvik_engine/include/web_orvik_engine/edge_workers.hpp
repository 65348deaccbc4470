// Edge workers bound to routes. No WebAssembly runs: an invocation's output is
// derived from the worker's module hash and the payload alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace web_orvik_engine {

struct WorkerInvocation {
  std::uint64_t elapsed_us = 0;
  std::string output;  // UTF-8 JSON text

  friend bool operator==(const WorkerInvocation&, const WorkerInvocation&) = default;
};

// Reported execution time of every invocation; nothing is measured.
inline constexpr std::uint64_t kWorkerElapsedUs = 18;

// Binds the worker to its route (byte for byte), replacing the route's
// previous worker. Cannot fail.
void register_worker(Registry<EdgeWorker>& workers, EdgeWorker worker);

// Runs the route's worker: the output is
// {"status":"wasm_ok","output_hash":"<sha256 of module_hash then payload>"}.
// Fails with "Wasm worker route not found: " + route when no worker serves it.
Result<WorkerInvocation> invoke_worker(const Registry<EdgeWorker>& workers, std::string_view route,
                                       std::string_view payload);

}  // namespace web_orvik_engine
