#include "fetch/tcp_connect.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "fd_io/file_descriptor.hpp"
#include "fetch/network_failure.hpp"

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
  std::string host;
  std::string port;
  BlockingLookup lookup;
  std::mutex mutex;
  bool done = false;
  UpdateResult<Endpoints> answer{Endpoints{}};  // guarded by mutex
  fd_io::FileDescriptor done_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

bool is_done(PendingLookup& pending) {
  const std::lock_guard lock(pending.mutex);
  return pending.done;
}

UpdateError system_failure(int error) {
  return UpdateError(std::error_code(error, std::generic_category()).message());
}

// The look-up thread: it holds its own reference to what it shares.
void* run_lookup(void* shared) {
  const std::unique_ptr<std::shared_ptr<PendingLookup>> owned(
      static_cast<std::shared_ptr<PendingLookup>*>(shared));
  PendingLookup& pending = **owned;
  UpdateResult<Endpoints> answer = pending.lookup(pending.host, pending.port);
  {
    const std::lock_guard lock(pending.mutex);
    pending.answer = std::move(answer);
    pending.done = true;
  }
  (void)::eventfd_write(pending.done_event.get(), 1);
  return nullptr;
}

}  // namespace

UpdateResult<Endpoints> system_lookup(const std::string& host, const std::string& port) {
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  boost::system::error_code error;
  const auto results = resolver.resolve(host, port, error);
  if (error) {
    return network_failure(error);
  }
  Endpoints endpoints;
  for (const auto& entry : results) {
    endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

asio::awaitable<UpdateResult<Endpoints>> resolve_within(std::string host, std::string port,
                                                        Deadline deadline, BlockingLookup lookup) {
  const auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingLookup>();
  pending->host = std::move(host);
  pending->port = std::move(port);
  pending->lookup = std::move(lookup);
  // The coroutine waits on a descriptor of its own, so that the event stays
  // open for the thread whenever the coroutine stops waiting.
  const int waited = pending->done_event.get() < 0 ? -1 : ::dup(pending->done_event.get());
  if (waited < 0) {
    co_return system_failure(errno);
  }
  asio::posix::stream_descriptor done(executor, waited);
  // A detached thread of its own, started with pthread_create so that a
  // thread that cannot be made is an error value, not an exception.
  auto* shared = new std::shared_ptr<PendingLookup>(pending);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int started = ::pthread_create(&thread, &attributes, &run_lookup, shared);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete shared;  // NOLINT(cppcoreguidelines-owning-memory): never handed to a thread
    co_return system_failure(started);
  }

  using asio::experimental::awaitable_operators::operator||;
  asio::steady_timer timer(executor, deadline.value_or(Clock::time_point::max()));
  // A readiness wait may end without the descriptor being ready: the reactor
  // can hand it an event meant for a descriptor closed meanwhile. Only the
  // look-up's own flag or the deadline ends the wait.
  while (!is_done(*pending)) {
    if (deadline && Clock::now() >= *deadline) {
      co_return network_failure(beast::error::timeout);
    }
    const auto woken = co_await (done.async_wait(asio::posix::stream_descriptor::wait_read,
                                                 asio::as_tuple(asio::use_awaitable)) ||
                                 timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (woken.index() == 0) {
      if (const auto [error] = std::get<0>(woken); error) {
        co_return network_failure(error);
      }
    }
  }
  // The answer is taken out: the thread, which may drop the last reference
  // to `pending`, then holds nothing of it that the coroutine still reads.
  const std::lock_guard lock(pending->mutex);
  co_return std::exchange(pending->answer, UpdateResult<Endpoints>(Endpoints{}));
}

asio::awaitable<UpdateResult<beast::tcp_stream>> connect_any(const Endpoints& endpoints,
                                                             Deadline deadline) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code last_error = asio::error::host_not_found;
  for (std::size_t index = 0; index < endpoints.size(); ++index) {
    beast::tcp_stream stream(executor);
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        co_return network_failure(beast::error::timeout);
      }
      stream.expires_after(left / static_cast<Clock::rep>(endpoints.size() - index));
    }
    const auto [error] =
        co_await stream.async_connect(endpoints[index], asio::as_tuple(asio::use_awaitable));
    if (!error) {
      stream.expires_never();
      co_return std::move(stream);
    }
    last_error = error;
  }
  co_return network_failure(last_error);
}

}  // namespace self_update
