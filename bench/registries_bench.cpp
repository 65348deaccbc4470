// Registering many records in the engine's registries against the same
// inserts into std::unordered_map with ASCII-lower-cased keys, interleaved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "web_orvik_engine/edge_workers.hpp"
#include "web_orvik_engine/jails.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace {

namespace engine = web_orvik_engine;

// Also the divisor in time_fill, so every fill must register exactly this many records.
constexpr std::size_t kRecords = 1'000'000;

// Distinct 20-byte ASCII names, about one in four with capitals.
const std::vector<std::string>& names() {
  // Built on the first call and kept, so both sides and all three benchmarks read the same
  // strings.
  static const std::vector<std::string> generated = [] {
    // The fixed seed gives the same names in every run, which keeps runs comparable.
    std::mt19937_64 random(42);
    std::vector<std::string> out;
    out.reserve(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
      // The number makes each name distinct, even after lower-casing: `site999999` has 10
      // characters, so at least 6 letters always follow the digits and mark their end. No insert
      // therefore meets an existing key.
      std::string name = "site" + std::to_string(i);
      while (name.size() < 16) {
        name.push_back(static_cast<char>('a' + random() % 26));
      }
      name += ".com";
      if (random() % 4 == 0) {
        name[0] = 'S';
        // Position 5 is a letter only for one-digit numbers: `site7abc` becomes `Site7Abc`, while
        // in `site42` it is the digit 2 and stays. 32 is the distance between the cases in ASCII.
        name[5] = static_cast<char>(name[5] >= 'a' && name[5] <= 'z' ? name[5] - 32 : name[5]);
      }
      out.push_back(std::move(name));
    }
    return out;
  }();
  return generated;
}

// Works on its own copy and changes A to Z alone, whatever the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

using Clock = std::chrono::steady_clock;

// Odd, so that the median is a measured value: of nine sorted times, index 4. The engine goes
// first in five rounds and the map in four.
constexpr int kRounds = 9;

// Taken by value, so sorting leaves the caller's order alone. `values` must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds per registration for one fill of a fresh registry; the
// registry is dropped after the clock stops.
template <class Fill>
double time_fill(const Fill& fill) {
  const auto start = Clock::now();
  const auto filled = fill();
  const auto stop = Clock::now();
  // Using the size keeps the compiler from discarding the fill as unused work.
  benchmark::DoNotOptimize(filled.size());
  return std::chrono::duration<double, std::nano>(stop - start).count() /
         static_cast<double>(kRecords);
}

// Both sides in alternating order, round after round, so that drift in the
// machine falls on both; reports their medians and the ratio.
template <class EngineFill, class StdFill>
void compare(benchmark::State& state, const EngineFill& engine_fill, const StdFill& std_fill) {
  // Declared outside the benchmark loop, so further iterations would add samples to the same
  // medians.
  std::vector<double> engine_ns;
  std::vector<double> std_ns;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        engine_ns.push_back(time_fill(engine_fill));
        std_ns.push_back(time_fill(std_fill));
      } else {
        std_ns.push_back(time_fill(std_fill));
        engine_ns.push_back(time_fill(engine_fill));
      }
    }
  }
  state.counters["engine_ns"] = median(engine_ns);
  state.counters["std_ns"] = median(std_ns);
  // Below 1, the engine's median is the shorter one.
  state.counters["ratio"] = median(engine_ns) / median(std_ns);
}

// One fill through the engine's registration, against inserting the same
// records into std::unordered_map under `std_key` (which must not move from
// the record: the map reads the key before it takes the record).
template <class Record, class Make, class Register, class StdKey>
void compare_registrations(benchmark::State& state, const Make& make,
                           const Register& register_record, const StdKey& std_key) {
  // Each fill starts from a new container that is not told how many records will come, so growing
  // is part of the time. Both sides also build their records inside the fill, which adds the same
  // work to each.
  compare(
      state,
      [&] {
        engine::Registry<Record> registry;
        for (const std::string& name : names()) {
          register_record(registry, make(name));
        }
        return registry;
      },
      [&] {
        std::unordered_map<std::string, Record> registry;
        for (const std::string& name : names()) {
          Record record = make(name);
          registry.insert_or_assign(std_key(record), std::move(record));
        }
        return registry;
      });
}

// The map's key is lower-cased inside the timed fill, so that work counts towards the map's time.
void RegisterVhost(benchmark::State& state) {
  compare_registrations<engine::VirtualHost>(
      state,
      [](const std::string& name) {
        return engine::VirtualHost{.domain = name,
                                   .document_root = "/var/www",
                                   .error_page = {},
                                   .quota = 100,
                                   .active = true};
      },
      &engine::register_vhost,
      [](const engine::VirtualHost& vhost) { return ascii_lower(vhost.domain); });
}

// Keys are used as they stand, capitals included. The lambda's explicit return type matters:
// without it the name would be returned as a copy, adding a string to the map's cost.
void CreateJail(benchmark::State& state) {
  compare_registrations<engine::CgroupJail>(
      state,
      [](const std::string& name) {
        return engine::CgroupJail{.name = name,
                                  .memory_limit_mb = 1024,
                                  .byte_limit = 52428800,
                                  .weight = 500,
                                  .pids_max = 512};
      },
      &engine::create_jail,
      [](const engine::CgroupJail& jail) -> const std::string& { return jail.name; });
}

// All workers share the name `fn`; the route varies and serves as the key, so the records stay
// distinct.
void RegisterWorker(benchmark::State& state) {
  compare_registrations<engine::EdgeWorker>(
      state,
      [](const std::string& name) {
        return engine::EdgeWorker{.name = "fn",
                                  .route = name,
                                  .module_hash = "d2e075a9a43a0170654ba45e",
                                  .resource_limit = 512,
                                  .latency_budget_us = 50};
      },
      &engine::register_worker,
      [](const engine::EdgeWorker& worker) -> const std::string& { return worker.route; });
}

// One iteration is enough, since compare runs its own nine rounds, 18 fills in all. The unit
// affects the library's own time columns; the counters stay in nanoseconds per record.
BENCHMARK(RegisterVhost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CreateJail)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RegisterWorker)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
