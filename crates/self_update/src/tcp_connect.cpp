#include "tcp_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace self_update {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// What the look-up thread and the waiting coroutine share. The coroutine's
// timer is touched only on its executor and only while the coroutine waits:
// once it has gone (`abandoned`), the thread posts nothing, so that it never
// reaches into a runtime that may have been shut down.
struct PendingLookup {
  std::mutex mutex;
  bool abandoned = false;
  bool done = false;
  Endpoints endpoints;
  std::exception_ptr failure;
  asio::steady_timer* wake = nullptr;
};

// Marks the look-up abandoned when the waiting coroutine ends, however it
// ends (its frame is destroyed with a runtime that shuts down, too).
class AbandonOnExit {
 public:
  explicit AbandonOnExit(std::shared_ptr<PendingLookup> pending) : pending_(std::move(pending)) {}
  ~AbandonOnExit() {
    const std::lock_guard lock(pending_->mutex);
    pending_->abandoned = true;
  }
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;

 private:
  std::shared_ptr<PendingLookup> pending_;
};

}  // namespace

Endpoints system_lookup(const std::string& host, const std::string& port) {
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  Endpoints endpoints;
  for (const auto& entry : resolver.resolve(host, port)) {
    endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

asio::awaitable<Endpoints> resolve_within(std::string host, std::string port, Deadline deadline,
                                          BlockingLookup lookup) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer wake(executor, deadline.value_or(Clock::time_point::max()));
  auto pending = std::make_shared<PendingLookup>();
  pending->wake = &wake;
  const AbandonOnExit abandon_on_exit(pending);
  std::thread([pending, executor, host = std::move(host), port = std::move(port),
               lookup = std::move(lookup)] {
    Endpoints endpoints;
    std::exception_ptr failure;
    try {
      endpoints = lookup(host, port);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(pending->mutex);
    pending->endpoints = std::move(endpoints);
    pending->failure = failure;
    pending->done = true;
    if (!pending->abandoned) {
      asio::post(executor, [pending] {
        const std::lock_guard woken(pending->mutex);
        if (!pending->abandoned) {
          pending->wake->cancel();
        }
      });
    }
  }).detach();

  (void)co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  const std::lock_guard lock(pending->mutex);
  if (!pending->done) {
    throw boost::system::system_error(beast::error::timeout);
  }
  if (pending->failure) {
    std::rethrow_exception(pending->failure);
  }
  co_return std::move(pending->endpoints);
}

asio::awaitable<beast::tcp_stream> connect_any(const Endpoints& endpoints, Deadline deadline) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code last_error = asio::error::host_not_found;
  for (std::size_t index = 0; index < endpoints.size(); ++index) {
    beast::tcp_stream stream(executor);
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        throw boost::system::system_error(beast::error::timeout);
      }
      stream.expires_after(left / static_cast<Clock::rep>(endpoints.size() - index));
    }
    const auto [error] =
        co_await stream.async_connect(endpoints[index], asio::as_tuple(asio::use_awaitable));
    if (!error) {
      stream.expires_never();
      co_return stream;
    }
    last_error = error;
  }
  throw boost::system::system_error(last_error);
}

}  // namespace self_update
