// Reaching an update server: resolution and connection within the deadline,
// the proxy's rules, and credentials that are sent but never shown.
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
#include <thread>
#include <variant>

#include "fetch/basic_authorization.hpp"
#include "fetch/proxy.hpp"
#include "fetch/tcp_connect.hpp"
#include "fetch/url.hpp"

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

TEST(Proxy, ReadsTheProxyUrlAsCurlDoes) {
  struct Case {
    std::string url;
    std::string host;
    std::string port;
    std::string authorization;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example", "3128", ""},
      {"proxy.example:3128", "proxy.example", "3128", ""},
      {"http://proxy.example", "proxy.example", "1080", ""},
      {"http://[::1]:8080/", "::1", "8080", ""},
      {"http://agent:pr%40xy@10.0.0.1:3128", "10.0.0.1", "3128", "Basic YWdlbnQ6cHJAeHk="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const UpdateResult<Proxy> proxy = parse_proxy(c.url);
    ASSERT_TRUE(proxy) << proxy.error().message();
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    EXPECT_EQ(proxy->authorization, c.authorization);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"socks5://agent:s3cret@proxy.example:1080",
       "unsupported proxy URL (only http:// proxies are): socks5://agent:***@proxy.example:1080"},
      {"https://proxy.example",
       "unsupported proxy URL (only http:// proxies are): https://proxy.example"},
      // What does not parse is shown as its scheme alone once it holds a
      // "@": a password can hold any character.
      {"http://agent:s3cret@proxy.example:99999", "invalid proxy URL: http://***"},
      {"http://agent:s3cret@proxy example", "invalid proxy URL: http://***"},
      {"http://bob:pa#ss@host:3128", "invalid proxy URL: http://***"},
      {"http://proxy.example:0", "invalid proxy URL: http://proxy.example:0"},
  };
  for (const auto& [url, message] : refused) {
    SCOPED_TRACE(url);
    const UpdateResult<Proxy> proxy = parse_proxy(url);
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().message(), message);
  }
}

TEST(Proxy, GoesDirectToLoopbackAndToWhatNoProxyNames) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      {"", "updates.example", false},
      {"", "localhost", true},
      {"", "LocalHost", true},
      {"", "127.0.0.9", true},
      {"", "::1", true},
      {"*", "updates.example", true},
      {"example", "updates.example", true},
      {".example", "updates.example", true},
      {"other.test, Updates.Example ", "updates.example", true},
      {"OTHER.TEST,EXAMPLE.BIZ", "updates.example.biz", true},
      {"dates.example", "updates.example", false},
      {"updates.example.net", "updates.example", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"[2001:db8::1]", "2001:db8::1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {",,", "updates.example", false},
      // Networks in CIDR form, and names with a trailing dot, as curl reads them.
      {"10.99.0.0/24", "10.99.0.10", true},
      {"10.99.0.0/24", "10.99.1.10", false},
      {"10.99.0.0/16", "10.99.1.10", true},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"10.99.0.0/33", "10.99.0.10", false},
      {"10.99.0.0/+8", "10.99.0.10", false},
      {"10.99.0.0/24", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8::1", true},
      {"[2001:db8::/32]", "2001:db9::1", false},
      {"::1/128", "::1", true},
      {"10.99.0.0/24", "updates.example", false},
      {".example.", "updates.example", true},
      {"example", "updates.example.", true},
      {"updates.example.", "updates.example", true},
      // An address is matched whole or by a network, never as a name's
      // suffix would be.
      {".0.1", "10.99.0.1", false},
      {"99.0.1", "10.99.0.1", false},
      {"0.1", "10.99.0.1", false},
      {"10.99.0.01", "10.99.0.1", false},
      {"::0:1", "2001:db8::1", false},
      {"2001:db8:0::1", "2001:db8::1", true},
      // Every prefix bit counts: 138 and 10 differ in the first bit only.
      {"10.0.0.0/8", "138.0.0.1", false},
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.99.0.0/23", "10.99.1.10", true},
      {"10.99.0.0/24", "10.99.0.255", true},
      // Blanks separate entries as commas do.
      {"other.test updates.example", "updates.example", true},
      {"other.test\tupdates.example", "updates.example", true},
      {"other.test ,  10.0.0.1", "10.0.0.1", true},
      {"other.test updates.example.net", "updates.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy + " / " + c.host);
    EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.direct);
  }
}

// Every URL is read one way: what the request goes to, what it sends and
// what the lines show.
TEST(ParseUrl, ReadsEachUrlOneWayOrRefusesIt) {
  struct Accepted {
    std::string url;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string path_and_query;
  };
  const Accepted accepted[] = {
      {"https://updates.example/latest.json", "updates.example", "", "", "", "/latest.json"},
      {"https://alice:s3:cr3t@host/x", "host", "", "alice", "s3:cr3t", "/x"},
      {"https://alice:s3cr3t%40p@host:8443", "host", "8443", "alice", "s3cr3t@p", "/"},
      {"http://127.0.0.1:80/a?b=c@d#e", "127.0.0.1", "80", "", "", "/a?b=c@d"},
      {"https://[::1]:443/x", "::1", "443", "", "", "/x"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.url);
    const UpdateResult<ParsedUrl> url = parse_url(c.url);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->path_and_query, c.path_and_query);
  }
  const std::pair<std::string, std::string> refused[] = {
      // Two "@": one parser reads evil.example:9443, another other.example.
      {"https://alice:s3cr3t%3Ap@evil.example:9443@other.example/x",
       "invalid URL: more than one @ before the host"},
      {"https://alice:s3cr3t:p@ss@updates.example", "invalid URL: more than one @ before the host"},
      // A password with an unencoded "/", "?" or "#" ends the authority early.
      {"https://alice:pa/ss@updates.example/latest.json", "invalid URL"},
      {"https://alice:pa?ss@updates.example/", "invalid URL"},
      {"https://alice:pa#ss@updates.example/", "invalid URL"},
      {"https://updates.example:65536/", "invalid port in URL: 65536"},
      {"https://user:pw@updates.example:65536/", "invalid port in URL"},
      {"https:///latest.json", "URL has no host"},
      {"updates.example/latest.json", "invalid URL: no scheme://"},
      {"https://bad%20host/", "invalid host name in URL"},
  };
  for (const auto& [url, message] : refused) {
    SCOPED_TRACE(url);
    const UpdateResult<ParsedUrl> parsed = parse_url(url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(Credentials, ShowsUrlsWithoutTheirPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:s3cret@host/app", "https://user:***@host/app"},
      {"https://user@host/app", "https://user@host/app"},
      {"https://host/app?to=a:b@c", "https://host/app?to=a:b@c"},
      {"https://user:@host", "https://user:***@host"},
      {"https://user:s3:cr3t@host:8443/a?b#c", "https://user:***@host:8443/a?b#c"},
      // Text that is no URL the client reads, and holds a "@", is shown as
      // its scheme alone: a password can hold any character.
      {"https://user:s3c:r@t@host:8443/a?b#c", "https://***"},
      {"http://user:s3cret@bad host/", "http://***"},
      {"https://alice:pa/ss@updates.example/latest.json", "https://***"},
      {"https://alice:pa#ss@updates.example/", "https://***"},
      {"no scheme user:s3cret@host", "***"},
      {"user:s3cret@host://x", "***"},  // no scheme, though "://" follows
      {"https://bad host/", "https://bad host/"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(shown_url(url), shown) << url;
  }
  // RFC 7617's own example.
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace self_update
