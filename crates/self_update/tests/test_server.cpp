/*
 * Runs a scripted HTTP or HTTPS server on a loopback port and makes the certificates it can serve.
 * One thread accepts connections and passes each descriptor to a thread of its own, which reads a
 * single request head with blocking calls, picks a route by path, writes the scripted answer and
 * closes. The routes, their queued turns and the log of requests are shared between these threads
 * under mutex_, which also backs the wait that lets a stalled answer end when the server is
 * destroyed. The certificates come from the openssl command line tool and live in one scratch
 * folder.
 */
#include "test_server.hpp"

#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "helpers.hpp"

namespace self_update_test {

namespace asio = boost::asio;
using asio::ip::tcp;

// The acceptor is built from io, so io must stay declared before it. Nothing runs io, since all
// calls on it block. An empty tls means plain HTTP; otherwise every connection thread shares this
// one context.
struct TestServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
};

TestServer::TestServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    tls_ = true;
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate_chain);
    impl_->tls->use_private_key_file(tls->private_key, asio::ssl::context::pem);
  }
  // Port 0 lets the kernel pick a free port, which is read back once the acceptor is bound. The
  // accept thread starts last, when the acceptor and port_ are ready for use.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  {
    // The flag is set under the mutex although it is atomic: a stalling thread could otherwise
    // test it, miss the notification and sleep out its full 30 seconds.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // Wake the blocking accept with one last connection.
  try {
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (const std::exception&) {
  }
  // The acceptor thread is joined first because it alone adds to connections_; after that the
  // vector can be walked without the lock. An answer still waiting on its route's release can hold
  // up these joins for as long as 30 seconds.
  acceptor_thread_.join();
  for (std::thread& connection : connections_) {
    connection.join();
  }
}

void TestServer::route(const std::string& path, Route route) {
  const std::lock_guard lock(mutex_);
  // Drops turns still queued for the path, as they would be served ahead of the new route.
  turns_.erase(path);
  routes_[path] = std::move(route);
}

// Needs at least one route. The last one becomes the standing answer and the others are stored
// reversed, so that serve can pop them from the back. Given A, B, C, the queue holds B, A and the
// requests get A, B, C, C and so on.
void TestServer::route_in_turn(const std::string& path, std::vector<Route> routes) {
  const std::lock_guard lock(mutex_);
  routes_[path] = routes.back();
  routes.pop_back();
  std::reverse(routes.begin(), routes.end());
  turns_[path] = std::move(routes);
}

std::string TestServer::url(const std::string& path) const {
  // The TLS form uses a host name, so that a client can send it in the handshake and match it
  // against a certificate; the plain form needs no name resolution.
  return tls_ ? fmt::format("https://localhost:{}{}", port_, path)
              : fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void TestServer::accept_loop() {
  while (true) {
    boost::system::error_code error;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, error);
    // Tested before the error, so that the destructor's wake-up connection ends the loop whether
    // or not the accept succeeded.
    if (stopping_) {
      return;
    }
    if (error) {
      continue;
    }
    // The socket gives up its descriptor, so that the connection's thread can attach it to an
    // io_context of its own.
    const int fd = socket.release();
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// Sends the body in pieces of at most 64 KiB. A generated body repeats the filler, so a huge
// download is never held in memory. With cut_after, only that many bytes go out: a body of 10 cut
// after 4 sends 4 bytes, while the head still announces 10 unless the route says otherwise.
template <class Stream>
void send_body(Stream& stream, const Route& route, const std::function<bool()>& stalled) {
  const std::uint64_t total = route.generated_size ? *route.generated_size : route.body.size();
  const std::uint64_t limit = route.cut_after ? std::min(*route.cut_after, total) : total;
  const std::string filler(std::size_t{64} << 10U, 'x');
  std::uint64_t sent = 0;
  const auto began = std::chrono::steady_clock::now();
  while (sent < limit) {
    if (route.rate != 0) {
      // Paced: each piece leaves no earlier than the rate allows.
      std::this_thread::sleep_until(began + std::chrono::microseconds(sent * 1000000 / route.rate));
    }
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - sent, filler.size()));
    const std::string_view piece =
        route.generated_size
            ? std::string_view(filler).substr(0, size)
            : std::string_view(route.body).substr(static_cast<std::size_t>(sent), size);
    if (route.framing == Framing::kChunked) {
      asio::write(stream, asio::buffer(fmt::format("{:x}\r\n", piece.size())));
      asio::write(stream, asio::buffer(piece));
      asio::write(stream, asio::buffer(std::string_view("\r\n")));
    } else {
      asio::write(stream, asio::buffer(piece));
    }
    sent += piece.size();
  }
  // Returns before the closing zero-size chunk, so a cut chunked body also looks incomplete to the
  // client.
  if (route.cut_after) {
    if (route.stall_at_cut) {
      stalled();
    }
    return;
  }
  if (route.framing == Framing::kChunked) {
    asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")));
  }
}

// Reads the request head; returns what was seen of it.
template <class Stream>
SeenRequest read_request(Stream& stream) {
  asio::streambuf request;
  asio::read_until(stream, request, "\r\n\r\n");
  std::istream lines(&request);
  SeenRequest seen;
  std::string method;
  lines >> method >> seen.path;
  // The first pass reads only the rest of the request line. Each line keeps its trailing \r, which
  // the trimming below removes along with spaces.
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 5 && strncasecmp(line.c_str(), "host:", 5) == 0) {
      const std::size_t start = line.find_first_not_of(' ', 5);
      seen.host = line.substr(start, line.find_last_not_of("\r ") + 1 - start);
    }
    // Matches only at the start of the line and ignores case, so "range:" does not pick up an
    // If-Range header. If a header is repeated, the last one wins.
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::size_t length = std::strlen(name);
      if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0) {
        return std::nullopt;
      }
      const std::size_t start = line.find_first_not_of(' ', length);
      return line.substr(start, line.find_last_not_of("\r ") + 1 - start);
    };
    if (auto found = value("authorization:")) {
      seen.authorization = std::move(found);
    }
    if (auto found = value("range:")) {
      seen.range = std::move(found);
    }
    if (auto found = value("if-range:")) {
      seen.if_range = std::move(found);
    }
  }
  return seen;
}

template <class Stream>
void answer(Stream& stream, const Route& route, const std::function<bool()>& stalled) {
  if (route.stall_before_head) {
    stalled();
    return;
  }
  // A route without a release holds an invalid future, on which waiting is not allowed. The time
  // limit keeps a release that never comes from blocking the thread for good.
  if (route.release.valid()) {
    route.release.wait_for(std::chrono::seconds(30));
  }
  for (const std::string& interim : route.interim) {
    asio::write(stream, asio::buffer("HTTP/1.1 " + interim + "\r\n\r\n"));
  }
  std::string head = fmt::format("HTTP/1.1 {} Scripted\r\nConnection: close\r\n", route.status);
  if (!route.location.empty()) {
    head += "Location: " + route.location + "\r\n";
  }
  for (const std::string& header : route.headers) {
    head += header + "\r\n";
  }
  if (route.framing == Framing::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    // An announced length overrides the real one, so a route can promise more or less than
    // send_body delivers.
    const std::uint64_t length = route.announced_length ? *route.announced_length
                                 : route.generated_size ? *route.generated_size
                                                        : route.body.size();
    head += fmt::format("Content-Length: {}\r\n", length);
  }
  head += "\r\n";
  asio::write(stream, asio::buffer(head));
  send_body(stream, route, stalled);
}

}  // namespace

std::vector<SeenRequest> TestServer::requests_seen() {
  const std::lock_guard lock(mutex_);
  return seen_;
}

void TestServer::serve(int socket) {
  // Counted before the handshake and the request head, so a connection that fails in either still
  // counts but never shows up in requests_seen.
  requests_++;
  // Records the request and finds its route.
  const auto route_for = [this](SeenRequest seen) {
    Route route;
    {
      const std::lock_guard lock(mutex_);
      const auto turn = turns_.find(seen.path);
      const auto found = routes_.find(seen.path);
      if (turn != turns_.end() && !turn->second.empty()) {
        // A queued turn is used once and can be moved out; the standing route is copied, so the
        // range edits below never alter the registered one.
        route = std::move(turn->second.back());
        turn->second.pop_back();
      } else {
        route = found == routes_.end() ? Route{.status = 404, .body = "missing"} : found->second;
      }
      seen_.push_back(seen);
    }
    unsigned long long from = 0;  // NOLINT(google-runtime-int): sscanf's %llu
    // For a body of 10 bytes and "bytes=4-", the answer is the last 6 bytes with "bytes 4-9/10"
    // and status 206. A range_shift of 2 starts at 6 instead, and Content-Range reports that
    // shifted start. An end given in the request is ignored; range_length limits the piece.
    if (route.ranged && seen.range && std::sscanf(seen.range->c_str(), "bytes=%llu-", &from) == 1) {
      const auto start =
          static_cast<std::size_t>(static_cast<std::int64_t>(from) + route.range_shift);
      const std::size_t whole = route.body.size();
      route.body =
          route.body.substr(std::min(start, whole), route.range_length.value_or(std::string::npos));
      route.headers.push_back(fmt::format("Content-Range: bytes {}-{}/{}", start,
                                          start + route.body.size() - 1, whole));
      route.status = 206;
    }
    return route;
  };
  // An exception leaving the thread would terminate the whole test program, so a failed connection
  // ends here alone.
  try {
    asio::io_context io;
    // The socket takes ownership of the descriptor and closes it on every way out, exceptions
    // included.
    tcp::socket connection(io, tcp::v4(), socket);
    const std::function<bool()> stall = [this] {
      std::unique_lock lock(mutex_);
      // The wait gives up mutex_ while it sleeps, so other connections are still served during a
      // stall.
      return stopped_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_.load(); });
    };
    if (impl_->tls) {
      asio::ssl::stream<tcp::socket&> stream(connection, *impl_->tls);
      stream.handshake(asio::ssl::stream_base::server);
      SeenRequest seen = read_request(stream);
      // Null when the client named no server, in which case server_name keeps its default.
      if (const char* name =
              SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        seen.server_name = name;
      }
      answer(stream, route_for(std::move(seen)), stall);
      boost::system::error_code ignored;
      stream.shutdown(ignored);
    } else {
      answer(connection, route_for(read_request(connection)), stall);
    }
  } catch (const std::exception&) {
    // The client went away or refused the certificate; nothing to report.
  }
}

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Makes a key and a certificate for the given alternative names. The signer is the folder holding
// ca.pem and ca.key; when empty, the certificate is signed with its own key. The names go through
// an extension file at the signing step, and validity is pasted into the command as raw openssl
// options.
TlsFiles issue(const std::string& dir, const std::string& name, const std::string& san,
               const std::string& signer, const std::string& validity) {
  const std::string key = dir + "/" + name + ".key";
  const std::string csr = dir + "/" + name + ".csr";
  const std::string cert = dir + "/" + name + ".pem";
  const std::string ext = dir + "/" + name + ".ext";
  run(fmt::format("printf 'subjectAltName={}\\n' > {}", san, ext));
  run(fmt::format(
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out {} "
      "-subj /CN=localhost 2>/dev/null",
      key, csr));
  if (signer.empty()) {
    run(fmt::format("openssl x509 -req -in {} -signkey {} -out {} {} -extfile {} 2>/dev/null", csr,
                    key, cert, validity, ext));
  } else {
    run(fmt::format(
        "openssl x509 -req -in {} -CA {}/ca.pem -CAkey {}/ca.key -CAcreateserial -out {} {} "
        "-extfile {} 2>/dev/null",
        csr, signer, signer, cert, validity, ext));
  }
  return {cert, key};
}

TestCertificates make_certificates() {
  TestCertificates made;
  made.directory = make_scratch_folder("corvantis-tls").string();
  const std::string& dir = made.directory;
  run(fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {0}/ca.key "
      "-out {0}/ca.pem -days 2 -subj '/CN=Corvantis Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null",
      dir));
  made.ca_certificate = dir + "/ca.pem";
  // Each certificate but the first departs from it in one respect, such as the names it covers or
  // who signed it, so a test can tie a refusal to one cause.
  made.localhost = issue(dir, "localhost", "DNS:localhost,IP:127.0.0.1", dir, "-days 2");
  made.other_host = issue(dir, "other", "DNS:other.example", dir, "-days 2");
  made.self_signed = issue(dir, "self", "DNS:localhost", "", "-days 2");
  made.wildcard = issue(dir, "wildcard", "DNS:*.corvantis.test", dir, "-days 2");
  made.partial_wildcard = issue(dir, "partial", "DNS:up*.corvantis.test", dir, "-days 2");

  // openssl x509 cannot backdate a certificate; openssl ca can.
  run(fmt::format(
      "printf '[ca]\ndefault_ca=test\n[test]\ndatabase={0}/index.txt\nnew_certs_dir={0}\n"
      "serial={0}/serial\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\n"
      "[any]\ncommonName=supplied\n' > {0}/ca.cnf && : > {0}/index.txt && echo 1000 > {0}/serial",
      dir));
  made.expired = {dir + "/expired.pem", dir + "/expired.key"};
  // Signed by the same CA for the same host name as the good certificate, leaving the validity
  // period, which lies wholly in the past, as the reason to refuse it.
  run(fmt::format(
      "printf 'subjectAltName=DNS:localhost\n' > {0}/expired.ext && "
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {0}/expired.key "
      "-out {0}/expired.csr -subj /CN=localhost 2>/dev/null && "
      "openssl ca -batch -notext -config {0}/ca.cnf -cert {0}/ca.pem -keyfile {0}/ca.key "
      "-in {0}/expired.csr -out {0}/expired.pem -extfile {0}/expired.ext "
      "-startdate 20200101000000Z -enddate 20200102000000Z 2>/dev/null",
      dir));
  return made;
}

}  // namespace

TestCertificates::~TestCertificates() {
  if (!directory.empty()) {
    // The overload taking an error code is used because a destructor must not throw when the
    // folder cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
}

const TestCertificates& TestCertificates::get() {
  // Built on the first call and shared by the whole process, since running openssl for every test
  // would be slow. Concurrent first callers wait for the one that builds it, and the folder goes
  // away at exit.
  static const TestCertificates certificates = make_certificates();
  return certificates;
}

// Gives up silently after 20 seconds, so a caller that depends on the count must check it
// afterwards.
void wait_for_requests(const TestServer& server, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.requests_served() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void AnswerGate::open_after(TestServer& server, int count) {
  // The gate opens even when the wait runs out of time, so held answers are not stuck behind a
  // request that never came.
  wait_for_requests(server, count);
  open();
}

}  // namespace self_update_test
