// The runtime's worker pool: its size, its lazy start and that its workers
// really run side by side.
#include "async_runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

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

TEST(Runtime, HasOneWorkerPerProcessorItMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(Runtime::default_worker_count(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
  EXPECT_EQ(Runtime().worker_count(), Runtime::default_worker_count());
  EXPECT_EQ(Runtime(0).worker_count(), 1U);

  // Held to one processor, as `taskset -c 0` holds a program, it counts one.
  int first = 0;
  while (CPU_ISSET(first, &allowed) == 0) {
    ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  const std::size_t held = Runtime::default_worker_count();
  ASSERT_EQ(::sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(held, 1U);
}

// A run that starts no background task pays for no thread; the first call
// for the executor starts them. (A sanitizer may add a thread of its own
// with the first one.)
TEST(Runtime, StartsItsWorkersOnFirstUse) {
  const int before = thread_count();
  Runtime runtime(3);
  EXPECT_EQ(thread_count(), before);
  (void)runtime.executor();
  const int started = thread_count();
  EXPECT_GE(started, before + 3);
  (void)runtime.executor();
  EXPECT_EQ(thread_count(), started);
}

// Posts `tasks` tasks that each wait, up to `patience`, until all have
// started; returns how many saw all of them start.
std::size_t tasks_that_met(Runtime& runtime, std::size_t tasks,
                           std::chrono::milliseconds patience) {
  std::mutex mutex;
  std::condition_variable all_started;
  std::size_t started = 0;
  std::size_t met = 0;
  for (std::size_t i = 0; i < tasks; ++i) {
    boost::asio::post(runtime.executor(), [&] {
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      if (all_started.wait_for(lock, patience, [&] { return started == tasks; })) {
        ++met;
      }
    });
  }
  runtime.join();
  return met;
}

// As many tasks as workers can all wait for each other; one more cannot,
// because it only starts once a worker has given up.
TEST(Runtime, RunsExactlyAsManyTasksAtOnceAsItHasWorkers) {
  Runtime enough;
  const std::size_t workers = enough.worker_count();
  EXPECT_EQ(tasks_that_met(enough, workers, std::chrono::seconds(10)), workers);
  Runtime one_short;
  EXPECT_LT(tasks_that_met(one_short, workers + 1, std::chrono::milliseconds(300)), workers + 1);
}

}  // namespace
}  // namespace async_runtime
