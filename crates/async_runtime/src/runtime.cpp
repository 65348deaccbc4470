#include "async_runtime/runtime.hpp"

#include <sched.h>

#include <exception>
#include <thread>

namespace async_runtime {

std::size_t Runtime::default_worker_count() {
  // The processors this process may run on (taskset, a container's CPU
  // set), not all the machine's: more workers than those only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

Runtime::Runtime(std::size_t worker_count) : worker_count_(worker_count == 0 ? 1 : worker_count) {}

std::size_t Runtime::worker_count() const {
  return worker_count_ ? *worker_count_ : default_worker_count();
}

Runtime::~Runtime() {
  if (pool_) {
    // Without stop(), join() would wait for the queued work to run.
    pool_->stop();
    pool_->join();
  }
}

boost::asio::any_io_executor Runtime::executor() {
  const std::lock_guard lock(start_mutex_);
  if (!pool_) {
    try {
      // When this throws, pool_ stays null, which lets a later call try again.
      pool_ = std::make_unique<boost::asio::thread_pool>(worker_count());
    } catch (const std::exception& error) {
      throw StartError(error.what());
    }
  }
  return pool_->get_executor();
}

void Runtime::join() {
  if (pool_) {
    pool_->join();
  }
}

}  // namespace async_runtime
