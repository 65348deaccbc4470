// A small HTTPS (and loopback HTTP) client for update downloads, over
// Boost.Beast and OpenSSL. TLS peers are always verified, with SNI and
// host-name checks, against SSL_CERT_FILE and SSL_CERT_DIR when either is
// set, and otherwise against OpenSSL's own locations and the first bundle
// found where Debian, Ubuntu, Fedora, RHEL, openSUSE or Alpine keep theirs.
//
// A user and password in an https URL are sent as Basic authorisation, to
// that URL's scheme, host and port only (never to another host that a
// redirect names); over plain http they are never sent. HTTPS requests go
// through the proxy that https_proxy names, as curl's do.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"
#include "self_update/url.hpp"

namespace self_update {

struct HttpResponseHead {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
  std::string location;  // the Location header, empty when absent
  // What a resumed request needs: the validators, and the range that a 206
  // answer holds; each empty when absent.
  std::string etag;
  std::string last_modified;
  std::string content_range;
};

// The rest of a body from byte `from` on (a Range request), when the
// resource is still the one that `if_range` names (an ETag or a
// Last-Modified date the server gave; empty: whatever it is now).
struct ByteRange {
  std::uint64_t from = 0;
  std::string if_range;
};

// One response being received; the body is pulled chunk by chunk.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  [[nodiscard]] virtual const HttpResponseHead& head() const = 0;
  // Reads the next piece of the body into `into` and returns its length; 0
  // means the body is complete. Fails with the network's or TLS's error
  // (the client's time-out included), after which the exchange is of no
  // further use.
  virtual boost::asio::awaitable<UpdateResult<std::size_t>> read_chunk(std::span<char> into) = 0;
};

inline constexpr const char* kUserAgent = "corvantis-hosting-updater";

// The proxy for HTTPS requests, as curl takes it from its environment.
struct ProxySettings {
  // "http://[user:password@]host[:port]" (scheme optional, port 1080 by
  // default); empty for none.
  std::string https_proxy;
  // Hosts reached directly: "*", or names and addresses separated by
  // commas, each name standing for its subdomains too. Loopback hosts are
  // always reached directly.
  std::string no_proxy;

  // The first of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is
  // set and not empty, and no_proxy or else NO_PROXY, as curl takes them.
  [[nodiscard]] static ProxySettings from_environment();
};

// A user and password for HTTP Basic authorisation.
struct Login {
  std::string user;
  std::string password;
};

// Decides whether a redirect may be followed to the given absolute URL. It
// must not throw: one that does fails the request.
using RedirectPolicy = std::function<bool(std::string_view url)>;

class HttpClient {
 public:
  static constexpr int kMaxRedirects = 10;

  // `timeout` bounds each request from its start to the end of its body:
  // name resolution, every connection attempt, the proxy's tunnel, the TLS
  // handshake and redirects included; nullopt means no time-out. The proxy
  // comes from the environment. Never throws but for memory.
  static std::shared_ptr<HttpClient> create(std::optional<std::chrono::milliseconds> timeout);

  HttpClient(std::optional<std::chrono::milliseconds> timeout, ProxySettings proxy);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET for `url` (read by parse_url) and returns once the response
  // head has arrived,
  // after any interim (1xx) responses, following up to kMaxRedirects
  // redirects that `may_follow` allows and that stay on https once a hop was
  // https. A redirect without a Location is the answer itself. Fails, with
  // the reason as the error's message ("Connection refused", "certificate
  // verify failed", "redirect refused: <url>", URLs shown without their
  // passwords), when the request cannot be
  // built, sent or answered, or when the TLS context cannot be set up for an
  // HTTPS request. `login`, when given, is sent for an https URL that carries
  // no password of its own, under the same rule as a URL's own credentials.
  // The request, its redirects and the reading of the body end by the
  // earlier of the client's time-out and `deadline`. `range`, when given,
  // asks each hop for the rest of the body from its byte on.
  // Never throws. The calling coroutine must run on a strand (or a
  // single-threaded executor), and the exchange must be read and destroyed
  // there: the time-out handlers complete on it too, and must not run
  // beside the coroutine.
  boost::asio::awaitable<UpdateResult<std::unique_ptr<HttpExchange>>> get(
      ParsedUrl url, RedirectPolicy may_follow, std::optional<Login> login = std::nullopt,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
      std::optional<ByteRange> range = std::nullopt);

  // The total time-out of each request; nullopt for none.
  [[nodiscard]] std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }

 private:
  std::optional<std::chrono::milliseconds> timeout_;
  // The proxy, the TLS context and the connections: what only the client's
  // source needs Asio's TLS and Beast's headers for.
  struct Connections;
  std::unique_ptr<Connections> connections_;
};

}  // namespace self_update
