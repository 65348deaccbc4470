// Registering many records in the engine's registries against the same
// inserts into std::unordered_map with ASCII-lower-cased keys.
#include <benchmark/benchmark.h>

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

constexpr std::size_t kRecords = 1'000'000;

// Distinct 20-byte ASCII names, about one in four with capitals.
const std::vector<std::string>& names() {
  static const std::vector<std::string> generated = [] {
    std::mt19937_64 random(42);
    std::vector<std::string> out;
    out.reserve(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
      std::string name = "site" + std::to_string(i);
      while (name.size() < 16) {
        name.push_back(static_cast<char>('a' + random() % 26));
      }
      name += ".com";
      if (random() % 4 == 0) {
        name[0] = 'S';
        name[5] = static_cast<char>(name[5] >= 'a' && name[5] <= 'z' ? name[5] - 32 : name[5]);
      }
      out.push_back(std::move(name));
    }
    return out;
  }();
  return generated;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

void report_per_operation(benchmark::State& state) {
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(kRecords),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RegisterVhostEngine(benchmark::State& state) {
  for (auto _ : state) {
    engine::Registry<engine::VirtualHost> vhosts;
    for (const std::string& name : names()) {
      engine::register_vhost(vhosts, engine::VirtualHost{name, "/var/www", {}, 100, true});
    }
    benchmark::DoNotOptimize(vhosts.size());
  }
  report_per_operation(state);
}

void RegisterVhostStdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, engine::VirtualHost> vhosts;
    for (const std::string& name : names()) {
      engine::VirtualHost vhost{name, "/var/www", {}, 100, true};
      vhosts.insert_or_assign(ascii_lower(vhost.domain), std::move(vhost));
    }
    benchmark::DoNotOptimize(vhosts.size());
  }
  report_per_operation(state);
}

void CreateJailEngine(benchmark::State& state) {
  for (auto _ : state) {
    engine::Registry<engine::CgroupJail> jails;
    for (const std::string& name : names()) {
      engine::create_jail(jails, engine::CgroupJail{name, 1024, 52428800, 500, 512});
    }
    benchmark::DoNotOptimize(jails.size());
  }
  report_per_operation(state);
}

void CreateJailStdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, engine::CgroupJail> jails;
    for (const std::string& name : names()) {
      engine::CgroupJail jail{name, 1024, 52428800, 500, 512};
      jails.insert_or_assign(jail.name, std::move(jail));
    }
    benchmark::DoNotOptimize(jails.size());
  }
  report_per_operation(state);
}

void RegisterWorkerEngine(benchmark::State& state) {
  for (auto _ : state) {
    engine::Registry<engine::EdgeWorker> workers;
    for (const std::string& name : names()) {
      engine::register_worker(workers,
                              engine::EdgeWorker{"fn", name, "d2e075a9a43a0170654ba45e", 512, 50});
    }
    benchmark::DoNotOptimize(workers.size());
  }
  report_per_operation(state);
}

void RegisterWorkerStdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, engine::EdgeWorker> workers;
    for (const std::string& name : names()) {
      engine::EdgeWorker worker{"fn", name, "d2e075a9a43a0170654ba45e", 512, 50};
      workers.insert_or_assign(worker.route, std::move(worker));
    }
    benchmark::DoNotOptimize(workers.size());
  }
  report_per_operation(state);
}

BENCHMARK(RegisterVhostEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(RegisterVhostStdMap)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(CreateJailEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(CreateJailStdMap)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(RegisterWorkerEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(RegisterWorkerStdMap)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
