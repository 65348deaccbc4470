#include "self_update/http_client.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "caller_hooks.hpp"
#include "fetch/any_stream.hpp"
#include "fetch/basic_authorization.hpp"
#include "fetch/network_failure.hpp"
#include "fetch/proxy.hpp"
#include "fetch/tcp_connect.hpp"
#include "fetch/time_limit.hpp"
#include "result_and_text/text.hpp"
#include "self_update/http_status.hpp"
#include "self_update/url.hpp"

namespace self_update {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferBytes = std::size_t{256} << 10U;
constexpr std::uint32_t kMaxHeadBytes = std::uint32_t{64} << 10U;

// Where the common distributions keep their bundle of trusted certificates.
constexpr const char* kSystemCertificateBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/ssl/cert.pem",                                  // Alpine, Void
};

struct Target {
  bool secure = false;
  bool named_host = false;  // a registered name, not an IP literal
  std::string host;         // decoded, without brackets
  std::string port;
  std::string host_header;
  std::string path_and_query;
  // The Authorization value from the URL's user and password; only for
  // https.
  std::string authorization;
  bool has_password = false;  // the URL's userinfo holds a password that is not empty
  std::optional<ByteRange> range;

  // Where credentials may go: the same scheme, host and port.
  [[nodiscard]] bool same_origin(const Target& other) const {
    return secure == other.secure &&
           result_and_text::ascii_lower_case(host) ==
               result_and_text::ascii_lower_case(other.host) &&
           port == other.port;
  }
};

// OpenSSL's error of the call that just failed.
UpdateError tls_failure() {
  return network_failure(boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                                   asio::error::get_ssl_category()));
}

UpdateResult<Target> target_of(const ParsedUrl& url) {
  Target target;
  if (url.scheme == "https") {
    target.secure = true;
  } else if (url.scheme != "http") {
    return UpdateError("unsupported URL scheme: " + url.scheme);
  }
  target.named_host = url.named_host;
  target.host = url.host;
  target.host_header = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  if (url.port.empty()) {
    target.port = target.secure ? "443" : "80";
  } else {
    target.port = url.port;
    target.host_header += ":" + target.port;
  }
  target.path_and_query = url.path_and_query;
  if (target.secure && url.has_userinfo) {
    target.authorization = basic_authorization(url.user, url.password);
  }
  target.has_password = !url.password.empty();
  return target;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

UpdateResult<std::string> resolve_location(std::string_view base, std::string_view location) {
  const auto base_url = boost::urls::parse_uri(base);
  const auto reference = boost::urls::parse_uri_reference(location);
  if (!base_url || !reference) {
    return UpdateError("invalid redirect location: " + shown_url(location));
  }
  boost::urls::url resolved;
  const auto result = boost::urls::resolve(*base_url, *reference, resolved);
  if (!result) {
    return UpdateError("invalid redirect location: " + shown_url(location));
  }
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

// An exchange whose failed reads name the time limit once it has run out.
class TimedExchange final : public HttpExchange {
 public:
  TimedExchange(std::unique_ptr<HttpExchange> exchange, Clock::time_point deadline,
                std::string limit)
      : exchange_(std::move(exchange)), deadline_(deadline), limit_(std::move(limit)) {}

  [[nodiscard]] const HttpResponseHead& head() const override { return exchange_->head(); }

  asio::awaitable<UpdateResult<std::size_t>> read_chunk(std::span<char> into) override {
    UpdateResult<std::size_t> read = co_await exchange_->read_chunk(into);
    if (!read) {
      co_return ran_out(limit_, deadline_, read.error());
    }
    co_return read;
  }

 private:
  std::unique_ptr<HttpExchange> exchange_;
  Clock::time_point deadline_;
  std::string limit_;
};

// One connection and its response, kept alive while the body is read.
//
// From the request on, one timer guards the deadline and closes the
// connection when it passes. tcp_stream's own time-out would arm and cancel a
// timer around every socket read, and a body arrives in thousands of them:
// that cost a sixth of an HTTPS download.
class StreamExchange final : public HttpExchange {
 public:
  StreamExchange(std::unique_ptr<AnyStream> stream, std::optional<Clock::time_point> deadline)
      : stream_(std::move(stream)), watchdog_(stream_->get_executor()) {
    // Beast sizes each socket read by the buffer's free capacity: without
    // room reserved, the body would arrive 512 bytes per system call.
    buffer_.reserve(kReadBufferBytes);
    stream_->tcp().expires_never();
    if (deadline) {
      watchdog_.expires_at(*deadline);
      // The handler runs on the stream's executor, as every read does, so
      // `alive` cannot expire while it runs; it may have been queued before
      // the exchange was destroyed, though, hence the check.
      watchdog_.async_wait(
          [this, alive = std::weak_ptr<void>(alive_)](const boost::system::error_code& error) {
            if (!error && !alive.expired()) {
              timed_out_ = true;
              stream_->tcp().close();
            }
          });
    }
  }

  const HttpResponseHead& head() const override { return head_; }

  // Sends `request` and reads the head of the final answer; fails with the
  // network's error (a time-out once the deadline passed).
  asio::awaitable<UpdateResult<void>> exchange(const http::request<http::empty_body>& request) {
    const auto [write_error, written] =
        co_await http::async_write(*stream_, request, asio::as_tuple(use_awaitable));
    if (const auto failure = outcome(write_error)) {
      co_return network_failure(failure);
    }
    // Interim responses (100 Continue, 103 Early Hints) come before the
    // final one and are skipped; 101 would switch protocols and is final.
    while (true) {
      new_parser();
      const auto [head_error, head_bytes] = co_await http::async_read_header(
          *stream_, buffer_, *parser_, asio::as_tuple(use_awaitable));
      if (const auto failure = outcome(head_error)) {
        co_return network_failure(failure);
      }
      const unsigned status = parser_->get().result_int();
      if (status < 100 || status > 199 || status == 101) {
        break;
      }
    }
    head_.status = parser_->get().result_int();
    if (const auto length = parser_->content_length()) {
      head_.content_length = *length;
    }
    head_.location = parser_->get()[http::field::location];
    head_.etag = parser_->get()[http::field::etag];
    head_.last_modified = parser_->get()[http::field::last_modified];
    head_.content_range = parser_->get()[http::field::content_range];
    co_return UpdateResult<void>();
  }

  // Whether bytes after the head have arrived already.
  [[nodiscard]] bool has_unread_bytes() const { return buffer_.size() != 0; }

  asio::awaitable<UpdateResult<std::size_t>> read_chunk(std::span<char> into) override {
    // Bytes that arrived before a failure are the caller's first, so that a
    // resumed download asks for no byte it holds.
    if (pending_failure_) {
      co_return *pending_failure_;
    }
    if (parser_->is_done() || into.empty()) {
      co_return std::size_t{0};
    }
    auto& body = parser_->get().body();
    body.data = into.data();
    body.size = into.size();
    // need_buffer only says that `into` is full.
    const auto failure_of = [this](const boost::system::error_code& error) {
      return outcome(error == http::error::need_buffer ? boost::system::error_code() : error);
    };
    if (filling_) {
      const auto [error, bytes] =
          co_await http::async_read(*stream_, buffer_, *parser_, asio::as_tuple(use_awaitable));
      if (const auto failure = failure_of(error)) {
        co_return failed_after(network_failure(failure), into.size() - body.size);
      }
      co_return into.size() - body.size;
    }
    // What one read of the stream brought, so that a slow body is seen to
    // arrive; a read that brought only framing (a chunk's size line) reads
    // again, since no bytes means the end of the body.
    while (true) {
      const auto [error, bytes] = co_await http::async_read_some(*stream_, buffer_, *parser_,
                                                                 asio::as_tuple(use_awaitable));
      if (const auto failure = failure_of(error)) {
        co_return failed_after(network_failure(failure), into.size() - body.size);
      }
      const std::size_t got = into.size() - body.size;
      if (got != 0 || parser_->is_done()) {
        note_pace(got);
        co_return got;
      }
    }
  }

 private:
  // A read that failed after `got` bytes: those bytes now, the failure at
  // the next read.
  UpdateResult<std::size_t> failed_after(UpdateError failure, std::size_t got) {
    if (got == 0) {
      return failure;
    }
    pending_failure_ = std::move(failure);
    return got;
  }

  // A body that brings kFillAfter within kFastBody of its first bytes is
  // read by whole buffers from then on: a resumption of the caller for each
  // read of the stream made a download over TLS take a third longer, and
  // such a body is seen to move anyway.
  static constexpr std::uint64_t kFillAfter = std::uint64_t{1} << 20U;
  static constexpr std::chrono::seconds kFastBody{1};
  void note_pace(std::size_t got) {
    const Clock::time_point now = Clock::now();
    if (!first_bytes_) {
      first_bytes_ = now;
    }
    paced_bytes_ += got;
    filling_ = paced_bytes_ >= kFillAfter && now - *first_bytes_ < kFastBody;
  }

  // A parser for the next response on the connection; bytes already read
  // stay in the buffer.
  void new_parser() {
    parser_.emplace();
    // The caller applies its own size limits while it reads.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Beast's default of 8 KiB refuses heads that servers send and curl
    // takes (a long cookie or a content-security policy).
    parser_->header_limit(kMaxHeadBytes);
  }

  // The failure of an operation; one that the watchdog cut short is a
  // time-out.
  boost::system::error_code outcome(const boost::system::error_code& error) const {
    return timed_out_ ? boost::system::error_code(beast::error::timeout) : error;
  }

  std::unique_ptr<AnyStream> stream_;
  asio::steady_timer watchdog_;
  bool timed_out_ = false;
  std::optional<UpdateError> pending_failure_;
  // How the body has come so far (see note_pace).
  bool filling_ = false;
  std::optional<Clock::time_point> first_bytes_;
  std::uint64_t paced_bytes_ = 0;
  std::shared_ptr<void> alive_ = std::make_shared<bool>();
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  HttpResponseHead head_;
};

// Sends the GET for `target` on a connected stream and waits for the
// response head.
asio::awaitable<UpdateResult<std::unique_ptr<HttpExchange>>> start_exchange(
    std::unique_ptr<AnyStream> stream, const Target& target,
    std::optional<Clock::time_point> deadline) {
  http::request<http::empty_body> request{http::verb::get, target.path_and_query, 11};
  request.set(http::field::host, target.host_header);
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::connection, "close");
  if (!target.authorization.empty()) {
    request.set(http::field::authorization, target.authorization);
  }
  if (target.range) {
    request.set(http::field::range, fmt::format("bytes={}-", target.range->from));
    if (!target.range->if_range.empty()) {
      request.set(http::field::if_range, target.range->if_range);
    }
  }
  auto exchange = std::make_unique<StreamExchange>(std::move(stream), deadline);
  if (UpdateResult<void> answered = co_await exchange->exchange(request); !answered) {
    co_return answered.error();
  }
  co_return std::unique_ptr<HttpExchange>(std::move(exchange));
}

// Asks the proxy at the other end of `stream` for a tunnel to `authority`
// ("host:port") and returns once the tunnel stands. The CONNECT goes
// through the same exchange as every request, which keeps Beast's HTTP code
// compiled once. Fails with "<proxy_name>: " and the network's error (a
// time-out after `deadline`), or "proxy refused the tunnel: <status>" for an
// answer other than 2xx.
asio::awaitable<UpdateResult<void>> open_tunnel(beast::tcp_stream& stream, const Proxy& proxy,
                                                const std::string& authority,
                                                const std::string& proxy_name, Deadline deadline) {
  http::request<http::empty_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  request.set(http::field::user_agent, kUserAgent);
  if (!proxy.authorization.empty()) {
    request.set(http::field::proxy_authorization, proxy.authorization);
  }
  StreamExchange tunnel(std::make_unique<AnyStreamOf<beast::tcp_stream&>>(stream), deadline);
  if (UpdateResult<void> answered = co_await tunnel.exchange(request); !answered) {
    co_return UpdateError(proxy_name + ": " + answered.error().message());
  }
  const unsigned status = tunnel.head().status;
  if (status < 200 || status > 299) {
    co_return UpdateError("proxy refused the tunnel: " + status_line_text(status));
  }
  // The origin speaks only after the client's TLS hello.
  if (tunnel.has_unread_bytes()) {
    co_return UpdateError("proxy sent data before the tunnel opened");
  }
  co_return UpdateResult<void>();
}

}  // namespace

// curl's order: the lower-case name first; an empty variable counts as
// unset; all_proxy serves when no https_proxy is set.
ProxySettings ProxySettings::from_environment() {
  const auto variable = [](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') {
        return std::string(value);
      }
    }
    return std::string();
  };
  return ProxySettings{
      .https_proxy = variable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
      .no_proxy = variable({"no_proxy", "NO_PROXY"})};
}

std::shared_ptr<HttpClient> HttpClient::create(std::optional<std::chrono::milliseconds> timeout) {
  return std::make_shared<HttpClient>(timeout, ProxySettings::from_environment());
}

struct HttpClient::Connections {
  explicit Connections(ProxySettings settings) : proxy(std::move(settings)) {}

  // get() once its deadline is known.
  asio::awaitable<UpdateResult<std::unique_ptr<HttpExchange>>> fetch(
      ParsedUrl url, RedirectPolicy may_follow, std::optional<Login> login, Deadline deadline,
      std::optional<ByteRange> range);

  // A connection to the target's host, or a tunnel to it through the proxy.
  asio::awaitable<UpdateResult<beast::tcp_stream>> open_connection(const std::string& host,
                                                                   const std::string& port,
                                                                   bool secure,
                                                                   Deadline deadline) const;

  // Made on the first HTTPS request: loading the system trust store takes
  // tens of milliseconds that a plain-HTTP download never needs. Fails with
  // OpenSSL's error when the context cannot be made.
  UpdateResult<asio::ssl::context*> tls_context();
  // Where the trusted certificates came from, as a failed verification names
  // it. REQUIRES: tls_context() was called.
  std::string trust_store();

  ProxySettings proxy;
  std::mutex tls_mutex;
  std::optional<asio::ssl::context> tls;  // guarded by tls_mutex
  // Where tls took its trusted certificates from, for a failed
  // verification; guarded by tls_mutex.
  std::string trusted_from;
};

HttpClient::HttpClient(std::optional<std::chrono::milliseconds> timeout, ProxySettings proxy)
    : timeout_(timeout), connections_(std::make_unique<Connections>(std::move(proxy))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<UpdateResult<beast::tcp_stream>> HttpClient::Connections::open_connection(
    const std::string& host, const std::string& port, bool secure, Deadline deadline) const {
  if (!secure || proxy.https_proxy.empty() || bypasses_proxy(proxy.no_proxy, host)) {
    UpdateResult<Endpoints> endpoints =
        co_await resolve_within(host, port, deadline, &system_lookup);
    if (!endpoints) {
      co_return endpoints.error();
    }
    co_return co_await connect_any(*endpoints, deadline);
  }
  const UpdateResult<Proxy> parsed = parse_proxy(proxy.https_proxy);
  if (!parsed) {
    co_return parsed.error();
  }
  const Proxy& via = *parsed;
  const auto authority_of = [](const std::string& name, const std::string& number) {
    return (name.find(':') == std::string::npos ? name : "[" + name + "]") + ":" + number;
  };
  // A failure on the way to the proxy names the proxy (never its password),
  // so that it is not taken for the origin's.
  const std::string proxy_name = "proxy " + authority_of(via.host, via.port);
  UpdateResult<Endpoints> endpoints =
      co_await resolve_within(via.host, via.port, deadline, &system_lookup);
  if (!endpoints) {
    co_return UpdateError(proxy_name + ": " + endpoints.error().message());
  }
  UpdateResult<beast::tcp_stream> stream = co_await connect_any(*endpoints, deadline);
  if (!stream) {
    co_return UpdateError(proxy_name + ": " + stream.error().message());
  }
  if (UpdateResult<void> tunnel =
          co_await open_tunnel(*stream, via, authority_of(host, port), proxy_name, deadline);
      !tunnel) {
    co_return tunnel.error();
  }
  co_return std::move(stream);
}

std::string HttpClient::Connections::trust_store() {
  const std::lock_guard lock(tls_mutex);
  return trusted_from;
}

UpdateResult<asio::ssl::context*> HttpClient::Connections::tls_context() {
  const std::lock_guard lock(tls_mutex);
  if (!tls) {
    // Made from OpenSSL's own context, which reports its failure as a
    // value: Asio's constructor would throw it.
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) {
      return tls_failure();
    }
    asio::ssl::context context(made);
    boost::system::error_code failed;
    // OpenSSL's own locations, or SSL_CERT_FILE and SSL_CERT_DIR when set.
    if (context.set_default_verify_paths(failed); failed) {
      return network_failure(failed);
    }
    const char* cert_file = std::getenv("SSL_CERT_FILE");
    const char* cert_dir = std::getenv("SSL_CERT_DIR");
    if (cert_file != nullptr || cert_dir != nullptr) {
      // A variable that is not set leaves OpenSSL's own location in its
      // place; one that names nothing trusts nothing there.
      const auto location = [](const char* variable, const char* value, const char* fallback,
                               std::string_view kind) {
        if (value == nullptr) {
          return fmt::format("OpenSSL's default {} {}", kind, fallback);
        }
        return fmt::format("{} {}{}", variable, value,
                           ::access(value, F_OK) == 0 ? "" : " (which does not exist)");
      };
      trusted_from = fmt::format(
          "{} and {}", location("SSL_CERT_FILE", cert_file, X509_get_default_cert_file(), "file"),
          location("SSL_CERT_DIR", cert_dir, X509_get_default_cert_dir(), "directory"));
    } else {
      trusted_from = fmt::format("OpenSSL's default {} and {}", X509_get_default_cert_file(),
                                 X509_get_default_cert_dir());
      // A static program carries the OpenSSL directory of the system that
      // built it; the system it runs on keeps its bundle where its
      // distribution does.
      for (const char* bundle : kSystemCertificateBundles) {
        if (::access(bundle, R_OK) != 0) {
          continue;
        }
        boost::system::error_code unreadable;
        context.load_verify_file(bundle, unreadable);
        if (!unreadable) {
          trusted_from = fmt::format("the system's bundle {}", bundle);
          break;
        }
      }
    }
    if (context.set_verify_mode(asio::ssl::verify_peer, failed); failed) {
      return network_failure(failed);
    }
    tls.emplace(std::move(context));
  }
  return &*tls;
}

asio::awaitable<UpdateResult<std::unique_ptr<HttpExchange>>> HttpClient::get(
    ParsedUrl url, RedirectPolicy may_follow, std::optional<Login> login,
    std::optional<Clock::time_point> deadline, std::optional<ByteRange> range) {
  if (!timeout_ || (deadline && Clock::now() + *timeout_ >= *deadline)) {
    co_return co_await connections_->fetch(std::move(url), std::move(may_follow), std::move(login),
                                           deadline, std::move(range));
  }
  // The request's own time-out comes first: a time-out names it.
  const Clock::time_point own_deadline = Clock::now() + *timeout_;
  std::string limit = "the request time-out of " + shown_limit(*timeout_);
  UpdateResult<std::unique_ptr<HttpExchange>> sent = co_await connections_->fetch(
      std::move(url), std::move(may_follow), std::move(login), own_deadline, std::move(range));
  if (!sent) {
    co_return ran_out(limit, own_deadline, sent.error());
  }
  co_return std::unique_ptr<HttpExchange>(
      std::make_unique<TimedExchange>(std::move(*sent), own_deadline, std::move(limit)));
}

asio::awaitable<UpdateResult<std::unique_ptr<HttpExchange>>> HttpClient::Connections::fetch(
    ParsedUrl url, RedirectPolicy may_follow, std::optional<Login> login, Deadline deadline,
    std::optional<ByteRange> range) {
  bool secure_so_far = false;
  std::optional<Target> first;
  for (int hop = 0;; ++hop) {
    UpdateResult<Target> targeted = target_of(url);
    if (!targeted) {
      co_return targeted.error();
    }
    Target& target = *targeted;
    target.range = range;
    // Once a hop is secure, a plain one would hand the rest of the exchange
    // to anyone on the path.
    if (secure_so_far && !target.secure) {
      co_return UpdateError("redirect from https to http refused: " + url.shown);
    }
    secure_so_far = target.secure;
    // The first URL's credentials go with a redirect to the same scheme,
    // host and port only; a redirect's Location never brings its own, as
    // curl sends none: the server that answered chose them, not the user.
    if (!first) {
      if (target.secure && login && !target.has_password) {
        target.authorization = basic_authorization(login->user, login->password);
      }
      first = target;
    } else {
      target.authorization = target.same_origin(*first) ? first->authorization : std::string();
    }
    UpdateResult<beast::tcp_stream> tcp =
        co_await open_connection(target.host, target.port, target.secure, deadline);
    if (!tcp) {
      co_return tcp.error();
    }
    if (deadline) {
      tcp->expires_at(*deadline);  // for the TLS handshake
    }

    UpdateResult<std::unique_ptr<HttpExchange>> response = UpdateError("no response");
    if (target.secure) {
      UpdateResult<asio::ssl::context*> context = tls_context();
      if (!context) {
        co_return context.error();
      }
      beast::ssl_stream<beast::tcp_stream> stream(std::move(*tcp), **context);
      // Server Name Indication carries host names only, never IP literals.
      if (target.named_host &&
          SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()) != 1) {
        co_return tls_failure();
      }
      // OpenSSL's own check of the name, as browsers and curl make it: no
      // partial wildcards ("up*.example" does not match "upd.example").
      X509_VERIFY_PARAM* verify = SSL_get0_param(stream.native_handle());
      X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if ((target.named_host ? X509_VERIFY_PARAM_set1_host(verify, target.host.c_str(), 0)
                             : X509_VERIFY_PARAM_set1_ip_asc(verify, target.host.c_str())) != 1) {
        co_return tls_failure();
      }
      const auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client,
                                                                     asio::as_tuple(use_awaitable));
      if (handshake_error) {
        // OpenSSL's own reason (expired, not yet valid, self-signed, unknown
        // issuer, another name) says more than "certificate verify failed".
        const long verified = SSL_get_verify_result(stream.native_handle());
        if (verified == X509_V_OK) {
          co_return network_failure(handshake_error);
        }
        co_return UpdateError(
            fmt::format("certificate verify failed: {} (trusted certificates: {})",
                        X509_verify_cert_error_string(verified), trust_store()));
      }
      response = co_await start_exchange(
          std::make_unique<AnyStreamOf<beast::ssl_stream<beast::tcp_stream>>>(std::move(stream)),
          target, deadline);
    } else {
      response = co_await start_exchange(
          std::make_unique<AnyStreamOf<beast::tcp_stream>>(std::move(*tcp)), target, deadline);
    }
    if (!response) {
      co_return response.error();
    }
    // A redirect without a Location leads nowhere: its status is the answer.
    const HttpResponseHead& head = (*response)->head();
    if (!is_redirect(head.status) || head.location.empty()) {
      co_return std::move(*response);
    }
    if (hop == kMaxRedirects) {
      co_return UpdateError("too many redirects");
    }
    UpdateResult<std::string> next = resolve_location(url.text, head.location);
    if (!next) {
      co_return next.error();
    }
    const UpdateResult<bool> followed = call_hook(may_follow, std::string_view(*next));
    if (!followed) {
      co_return followed.error();
    }
    if (!*followed) {
      co_return UpdateError("redirect refused: " + shown_url(*next));
    }
    UpdateResult<ParsedUrl> parsed = parse_url(*next);
    if (!parsed) {
      co_return parsed.error();
    }
    url = std::move(*parsed);
  }
}

}  // namespace self_update
