// The runtime's worker pool: its size, its lazy start and that its workers
// really run side by side.
#include "async_runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace async_runtime {
namespace {

// The number of threads of this process, as the kernel counts them.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) {
      return std::stoi(line.substr(8));
    }
  }
  return -1;
}

TEST(Runtime, HasOneWorkerPerLogicalProcessor) {
  const unsigned processors = std::thread::hardware_concurrency();
  EXPECT_EQ(Runtime::default_worker_count(), processors == 0 ? 1U : processors);
  EXPECT_EQ(Runtime().worker_count(), Runtime::default_worker_count());
  EXPECT_EQ(Runtime(0).worker_count(), 1U);
}

// A run that starts no background task pays for no thread; the first call
// for the executor starts them all.
TEST(Runtime, StartsItsWorkersOnFirstUse) {
  const int before = thread_count();
  Runtime runtime(3);
  EXPECT_EQ(thread_count(), before);
  (void)runtime.executor();
  EXPECT_EQ(thread_count(), before + 3);
  (void)runtime.executor();
  EXPECT_EQ(thread_count(), before + 3);
}

// As many tasks as workers, each waiting until all have started: they can
// only all finish when every worker runs one at the same time.
TEST(Runtime, RunsAsManyTasksAtOnceAsItHasWorkers) {
  Runtime runtime;
  const std::size_t workers = runtime.worker_count();
  std::mutex mutex;
  std::condition_variable all_started;
  std::size_t started = 0;
  std::size_t met = 0;
  for (std::size_t i = 0; i < workers; ++i) {
    boost::asio::post(runtime.executor(), [&] {
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      if (all_started.wait_for(lock, std::chrono::seconds(10),
                               [&] { return started == workers; })) {
        ++met;
      }
    });
  }
  runtime.join();
  EXPECT_EQ(met, workers);
}

}  // namespace
}  // namespace async_runtime
