// The process's asynchronous runtime: a multi-threaded Asio pool with one
// worker per logical processor. The main task runs on the calling thread; the
// workers carry only background tasks.
//
// The workers start on the first call to executor(), so that a run that never
// starts a background task pays nothing for them. Starting them cannot be
// undone: they live until the Runtime is destroyed, which abandons whatever
// background work is still queued.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace async_runtime {

// The runtime's workers could not be started; what() is the cause.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Runtime {
 public:
  // Worker count for this process: the logical processors it may run on (its
  // affinity, as taskset or a container's CPU set leaves it), else the
  // machine's; at least 1.
  static std::size_t default_worker_count();

  // One worker per logical processor, counted when the workers start: a run
  // that starts none never asks the system (an open and a read of /sys).
  Runtime() = default;
  explicit Runtime(std::size_t worker_count);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The pool's executor, starting the workers on first use. Thread-safe.
  // Throws StartError when the workers cannot be started; a later call tries
  // again. Never prints and never ends the process.
  boost::asio::any_io_executor executor();

  // Blocks until every task posted so far, and every task they post, has
  // finished. The runtime cannot be used afterwards.
  void join();

  // The number of workers that the pool has or will have.
  [[nodiscard]] std::size_t worker_count() const;

 private:
  std::optional<std::size_t> worker_count_;  // nullopt: default_worker_count()
  std::mutex start_mutex_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace async_runtime
