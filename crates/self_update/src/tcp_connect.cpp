#include "tcp_connect.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "fd_io/file_descriptor.hpp"

namespace self_update {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// What the look-up thread and the waiting coroutine share. The thread
// signals the end of the look-up on an eventfd of its own and never touches
// the runtime, so that a coroutine that stopped waiting, or a runtime that
// was shut down meanwhile, needs nothing from it.
struct PendingLookup {
  std::mutex mutex;
  bool done = false;
  Endpoints endpoints;
  std::exception_ptr failure;
  fd_io::FileDescriptor done_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

bool is_done(PendingLookup& pending) {
  const std::lock_guard lock(pending.mutex);
  return pending.done;
}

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
  auto pending = std::make_shared<PendingLookup>();
  // The coroutine waits on a descriptor of its own, so that the event stays
  // open for the thread whenever the coroutine stops waiting.
  const int waited = pending->done_event.get() < 0 ? -1 : ::dup(pending->done_event.get());
  if (waited < 0) {
    throw boost::system::system_error(errno, boost::system::generic_category());
  }
  asio::posix::stream_descriptor done(executor, waited);
  std::thread([pending, host = std::move(host), port = std::move(port),
               lookup = std::move(lookup)] {
    Endpoints endpoints;
    std::exception_ptr failure;
    try {
      endpoints = lookup(host, port);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(pending->mutex);
      pending->endpoints = std::move(endpoints);
      pending->failure = std::move(failure);
      pending->done = true;
    }
    (void)::eventfd_write(pending->done_event.get(), 1);
  }).detach();

  using asio::experimental::awaitable_operators::operator||;
  asio::steady_timer timer(executor, deadline.value_or(Clock::time_point::max()));
  // A readiness wait may end without the descriptor being ready: the reactor
  // can hand it an event meant for a descriptor closed meanwhile. Only the
  // look-up's own flag or the deadline ends the wait.
  while (!is_done(*pending)) {
    if (deadline && Clock::now() >= *deadline) {
      throw boost::system::system_error(beast::error::timeout);
    }
    const auto woken = co_await (done.async_wait(asio::posix::stream_descriptor::wait_read,
                                                 asio::as_tuple(asio::use_awaitable)) ||
                                 timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (woken.index() == 0) {
      if (const auto [error] = std::get<0>(woken); error) {
        throw boost::system::system_error(error);
      }
    }
  }
  const std::lock_guard lock(pending->mutex);
  // The exception is taken out, as the answer is: the thread, which may drop
  // the last reference to `pending`, then holds none of it. Its reference
  // count lives in the C++ runtime, out of ThreadSanitizer's sight, so a
  // release there would look unordered with the catcher's reads.
  if (std::exception_ptr failure = std::exchange(pending->failure, nullptr)) {
    std::rethrow_exception(failure);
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
