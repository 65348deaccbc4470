// A small HTTP and HTTPS server on 127.0.0.1 for the updater's tests. Each
// route answers with a scripted response: a status, a body (given or
// generated), its framing, and faults such as a stall or a cut connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace self_update_test {

enum class Framing { kContentLength, kChunked };

struct Route {
  unsigned status = 200;
  std::string body;
  // When set, the body is this many bytes of 'x' instead of `body`.
  std::optional<std::uint64_t> generated_size;
  Framing framing = Framing::kContentLength;
  // Content-Length to announce instead of the body's own length.
  std::optional<std::uint64_t> announced_length;
  std::string location;
  // Header lines added to the final response's head, without "\r\n".
  std::vector<std::string> headers;
  // Send only this many body bytes, then stall (until the server stops) or
  // close the connection.
  std::optional<std::uint64_t> cut_after;
  bool stall_at_cut = false;
  // Read the request, then stall without answering (until the server stops).
  bool stall_before_head = false;
  // Interim responses sent before the final one, each its status line
  // without "HTTP/1.1 " and any header lines ("103 Early Hints\r\nLink: <x>").
  std::vector<std::string> interim;
  // Bytes per second at most, as a slow link sends them; 0: at once.
  std::uint64_t rate = 0;
  // A request with "Range: bytes=N-" is answered 206 with the body from
  // byte N + range_shift on, and its Content-Range.
  bool ranged = false;
  std::int64_t range_shift = 0;
  // With `ranged`, at most this many bytes of the range, which its
  // Content-Range then ends with.
  std::optional<std::uint64_t> range_length;
  // When valid, the answer waits until it is ready (at most 30 s).
  std::shared_future<void> release;
};

// What the server saw of one request.
struct SeenRequest {
  std::string path;
  std::string host;                          // the Host header
  std::optional<std::string> authorization;  // the Authorization header
  std::optional<std::string> server_name;    // SNI, for HTTPS
  std::optional<std::string> range;          // the Range header
  std::optional<std::string> if_range;       // the If-Range header
};

struct TlsFiles {
  std::string certificate_chain;
  std::string private_key;
};

class TestServer {
 public:
  // Plain HTTP without `tls`, HTTPS with it.
  explicit TestServer(std::optional<TlsFiles> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void route(const std::string& path, Route route);
  // Answers the requests for `path` with `routes` in turn, the last one for
  // every request after it.
  void route_in_turn(const std::string& path, std::vector<Route> routes);
  [[nodiscard]] unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port><path>" or "https://localhost:<port><path>".
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] int requests_served() const { return requests_.load(); }
  [[nodiscard]] std::vector<SeenRequest> requests_seen();

 private:
  struct Impl;
  void accept_loop();
  void serve(int socket);

  std::unique_ptr<Impl> impl_;
  bool tls_ = false;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::vector<Route>> turns_;  // guarded by mutex_; answered from the back
  std::vector<SeenRequest> seen_;                    // guarded by mutex_
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

// Holds a route's answer (its Route::release) until it is opened.
class AnswerGate {
 public:
  std::shared_future<void> future() { return opened_.get_future().share(); }
  // Opens once `count` requests have reached `server` (20 s at most), so
  // that all of them are in flight before any is answered.
  void open_after(TestServer& server, int count);
  void open() { opened_.set_value(); }

 private:
  std::promise<void> opened_;
};

// Waits until `count` requests have reached `server`, 20 s at most.
void wait_for_requests(const TestServer& server, int count);

// A throw-away certificate authority and server certificates, made with the
// openssl command in a temporary folder.
struct TestCertificates {
  std::string directory;
  std::string ca_certificate;  // trusted through SSL_CERT_FILE
  TlsFiles localhost;          // signed by the CA for localhost and 127.0.0.1
  TlsFiles other_host;         // signed by the CA for other.example only
  TlsFiles self_signed;        // for localhost, signed by nobody trusted
  TlsFiles expired;            // for localhost, signed by the CA, valid only in 2020
  TlsFiles wildcard;           // signed by the CA for *.corvantis.test
  TlsFiles partial_wildcard;   // signed by the CA for up*.corvantis.test
  static const TestCertificates& get();

  TestCertificates() = default;
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  TestCertificates(TestCertificates&&) = default;
  TestCertificates& operator=(TestCertificates&&) = delete;
};

}  // namespace self_update_test
