// Reaching an update server: resolution and connection within the deadline.
#include "fetch/tcp_connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/error.hpp>
#include <future>
#include <string>
#include <thread>
#include <variant>

namespace self_update {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a coroutine that returns UpdateResult<T> came to, as co_spawn can
// carry it: the value, or the error's message.
template <class T>
using Outcome = std::variant<T, std::string>;

template <class T>
asio::awaitable<Outcome<T>> outcome_of(asio::awaitable<UpdateResult<T>> running) {
  UpdateResult<T> result = co_await std::move(running);
  if (!result) {
    co_return result.error().message();
  }
  co_return std::move(*result);
}

// A look-up that blocks until the test releases it, and says when it ended.
struct HeldLookup {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

  [[nodiscard]] BlockingLookup lookup() const {
    return [released = released, finished = finished](
               const std::string&, const std::string&) -> UpdateResult<Endpoints> {
      released.wait_for(std::chrono::seconds(30));
      *finished = true;
      return Endpoints{};
    };
  }
  void end_and_wait() const {
    release->set_value();
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!*finished && Clock::now() < limit) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
};

// A resolver that does not answer cannot hold the request past its
// deadline: the coroutine ends with a time-out while the look-up still runs.
TEST(ResolveWithin, AbandonsALookupThatOutlivesTheDeadline) {
  const HeldLookup held;
  {
    asio::io_context io;
    auto result =
        asio::co_spawn(io,
                       outcome_of(resolve_within("updates.example", "443",
                                                 Clock::now() + milliseconds(50), held.lookup())),
                       asio::use_future);
    io.run();
    EXPECT_FALSE(*held.finished);
    EXPECT_EQ(result.get(), Outcome<Endpoints>(
                                boost::system::error_code(boost::beast::error::timeout).message()));
  }
  // The runtime is gone; the look-up ends later and must not reach into it.
  held.end_and_wait();
  EXPECT_TRUE(*held.finished);
}

// A runtime shut down while a request waits for its look-up: nothing is
// posted to it afterwards (the sanitizers would see the use after free).
TEST(ResolveWithin, ARuntimeShutDownMeanwhileIsLeftAlone) {
  const HeldLookup held;
  {
    asio::io_context io;
    asio::co_spawn(
        io, outcome_of(resolve_within("updates.example", "443", std::nullopt, held.lookup())),
        [](const std::exception_ptr&, const Outcome<Endpoints>&) {});
    io.run_for(milliseconds(20));
  }
  held.end_and_wait();
  EXPECT_TRUE(*held.finished);
}

TEST(ResolveWithin, HandsOverTheLookupsAnswerOrError) {
  const asio::ip::tcp::endpoint answer(asio::ip::make_address("192.0.2.7"), 443);
  asio::io_context io;
  auto found = asio::co_spawn(
      io,
      outcome_of(resolve_within(
          "updates.example", "443", Clock::now() + std::chrono::seconds(30),
          [&answer](const std::string& host, const std::string& port) -> UpdateResult<Endpoints> {
            EXPECT_EQ(host, "updates.example");
            EXPECT_EQ(port, "443");
            return Endpoints{answer};
          })),
      asio::use_future);
  auto missing =
      asio::co_spawn(io,
                     outcome_of(resolve_within(
                         "nowhere.example", "443", std::nullopt,
                         [](const std::string&, const std::string&) -> UpdateResult<Endpoints> {
                           return UpdateError("Host not found (authoritative)");
                         })),
                     asio::use_future);
  io.run();
  EXPECT_EQ(found.get(), Outcome<Endpoints>(Endpoints{answer}));
  EXPECT_EQ(missing.get(), Outcome<Endpoints>("Host not found (authoritative)"));
}

// Closes sockets whose peers hung up, one after another, until `stop`: the
// reactor holds hang-ups of descriptors that are gone by the time it hands
// them on.
asio::awaitable<void> hang_ups(const std::atomic<bool>& stop) {
  const auto executor = co_await asio::this_coro::executor;
  while (!stop) {
    asio::local::stream_protocol::socket near(executor);
    asio::local::stream_protocol::socket far(executor);
    asio::local::connect_pair(near, far);
    far.close();
    co_await asio::post(executor, asio::use_awaitable);
  }
}

// Counts the look-ups that ended with their answer; stops the hang-ups
// however it ends.
asio::awaitable<int> quick_lookups(int count, std::atomic<bool>& stop) {
  const std::shared_ptr<void> stops(nullptr, [&stop](void*) { stop = true; });
  int answered = 0;
  for (int round = 0; round < count; ++round) {
    const UpdateResult<Endpoints> found = co_await resolve_within(
        "updates.example", "443", Clock::now() + std::chrono::seconds(30),
        [](const std::string&, const std::string&) -> UpdateResult<Endpoints> {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          return Endpoints{{asio::ip::make_address("192.0.2.7"), 443}};
        });
    answered += found && found->size() == 1 ? 1 : 0;
  }
  co_return answered;
}

// On a runtime of several threads the reactor may wake the look-up's wait
// with an event meant for a descriptor closed meanwhile (a redirect's last
// connection): only the look-up's end or the deadline ends the wait.
TEST(ResolveWithin, OnlyTheLookupOrTheDeadlineEndsTheWait) {
  constexpr int kRounds = 300;
  asio::io_context io;
  std::atomic<bool> stop = false;
  for (int churn = 0; churn < 3; ++churn) {
    asio::co_spawn(asio::make_strand(io), hang_ups(stop), asio::detached);
  }
  auto answered =
      asio::co_spawn(asio::make_strand(io), quick_lookups(kRounds, stop), asio::use_future);
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  EXPECT_EQ(answered.get(), kRounds);
}

// A listening socket whose queue is full: the kernel drops further
// connection attempts without an answer, as a filtered address does.
class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A backlog of 0 holds one connection; the filler takes it.
    const bool listening =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(listener_, 0) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filled_ = listening && ::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) == 0;
  }
  ~SilentListener() {
    ::close(filler_);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  [[nodiscard]] bool filled() const { return filled_; }
  [[nodiscard]] asio::ip::tcp::endpoint endpoint() const {
    return {asio::ip::make_address("127.0.0.1"), port_};
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  unsigned short port_ = 0;
  bool filled_ = false;
};

// The peer that connect_any reached, or its error's message.
asio::awaitable<Outcome<asio::ip::tcp::endpoint>> connected_peer(Endpoints endpoints,
                                                                 Deadline deadline) {
  UpdateResult<boost::beast::tcp_stream> stream = co_await connect_any(endpoints, deadline);
  if (!stream) {
    co_return stream.error().message();
  }
  co_return stream->socket().remote_endpoint();
}

// An address that never answers takes its share of the time, and the next
// one is still tried.
TEST(ConnectAny, ASilentAddressLeavesTimeForTheNext) {
  const SilentListener silent;
  ASSERT_TRUE(silent.filled());
  asio::io_context io;
  asio::ip::tcp::acceptor live(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto connected = asio::co_spawn(
      io,
      connected_peer({silent.endpoint(), live.local_endpoint()}, Clock::now() + milliseconds(1000)),
      asio::use_future);
  io.run();
  EXPECT_EQ(connected.get(), Outcome<asio::ip::tcp::endpoint>(live.local_endpoint()));
}

// The error of the last attempt, or host_not_found when there was none.
TEST(ConnectAny, FailsWithTheLastAttemptsError) {
  const SilentListener silent;
  ASSERT_TRUE(silent.filled());
  asio::io_context io;
  asio::ip::tcp::endpoint closed;
  {
    asio::ip::tcp::acceptor gone(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = gone.local_endpoint();
  }
  struct Case {
    Endpoints endpoints;
    boost::system::error_code error;
  };
  const Case cases[] = {
      {{}, asio::error::host_not_found},
      {{silent.endpoint(), closed}, asio::error::connection_refused},
      {{closed, silent.endpoint()}, boost::beast::error::timeout},
  };
  for (const Case& c : cases) {
    auto attempt = asio::co_spawn(io, connected_peer(c.endpoints, Clock::now() + milliseconds(300)),
                                  asio::use_future);
    io.restart();
    io.run();
    EXPECT_EQ(attempt.get(), Outcome<asio::ip::tcp::endpoint>(c.error.message()));
  }
}

}  // namespace
}  // namespace self_update
