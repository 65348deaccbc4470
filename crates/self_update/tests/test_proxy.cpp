/*
 * Runs a small CONNECT proxy on loopback with blocking sockets and threads. The constructor binds
 * and listens before it starts the accept thread, which gives each client a thread of its own.
 * That thread reads the request head, logs it under the mutex, then refuses, tunnels or answers
 * 502. The destructor ends the accept thread first and then waits for the connection threads, so a
 * tunnel still open holds it up.
 */
#include "test_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace self_update_test {
namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A single send may take only part of the bytes, so it repeats with the rest. MSG_NOSIGNAL turns a
// hung-up peer into a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int first, int second) {
  std::array<char, 16384> buffer{};
  std::array<pollfd, 2> ends{pollfd{first, POLLIN, 0}, pollfd{second, POLLIN, 0}};
  // Thirty seconds without an event on either socket also end the tunnel.
  while (::poll(ends.data(), ends.size(), 30000) > 0) {
    for (std::size_t index = 0; index < ends.size(); ++index) {
      // Any event counts, not just POLLIN: after a hang-up or error, recv returns 0 or less and
      // the relay ends.
      if (ends[index].revents == 0) {
        continue;
      }
      const ssize_t got = ::recv(ends[index].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !send_all(ends[1 - index].fd,
                                std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return;
      }
    }
  }
}

}  // namespace

TestProxy::TestProxy(std::optional<std::string> refusal) : refusal_(std::move(refusal)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname then reads it back for port_.
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestProxy::~TestProxy() {
  // Set before the shutdown, which wakes the blocked accept, so that the loop sees it and ends.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_thread_.join();
  ::close(listener_);
  // No lock is needed: the accept thread, the only one that adds to connections_, has been joined.
  for (std::thread& connection : connections_) {
    connection.join();
  }
}

std::vector<SeenConnect> TestProxy::connects_seen() {
  const std::lock_guard lock(mutex_);
  return seen_;
}

void TestProxy::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void TestProxy::serve(int client) {
  std::string head;
  std::array<char, 1> byte{};
  // Read byte by byte so that nothing past the blank line is consumed; whatever follows belongs to
  // the tunnel.
  while (!head.ends_with("\r\n\r\n") && ::recv(client, byte.data(), 1, 0) == 1) {
    head += byte[0];
  }
  SeenConnect seen;
  seen.request_line = head.substr(0, head.find("\r\n"));
  for (std::size_t start = head.find("\r\n") + 2; start < head.size();) {
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    if (line.size() > 20 && strncasecmp(line.c_str(), "proxy-authorization:", 20) == 0) {
      seen.proxy_authorization = line.substr(line.find_first_not_of(' ', 20));
    }
    start = end + 2;
  }
  {
    // Logged before any answer is sent, so a client that has its reply finds its request in
    // connects_seen().
    const std::lock_guard lock(mutex_);
    seen_.push_back(seen);
  }
  const std::size_t colon = seen.request_line.rfind(':');
  const std::size_t space = seen.request_line.rfind(' ');
  const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  // In "CONNECT a.example:443 HTTP/1.1" the last colon is at 17 and the last space at 21, so three
  // characters from 18 give 443.
  if (!refusal_ && colon != std::string::npos && space > colon) {
    address.sin_port = htons(static_cast<unsigned short>(
        std::stoi(seen.request_line.substr(colon + 1, space - colon - 1))));
  }
  if (refusal_) {
    send_all(client, "HTTP/1.1 " + *refusal_ + "\r\nContent-Length: 0\r\n\r\n");
  } else if (origin >= 0 &&
             ::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    relay(client, origin);
  } else {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  }
  if (origin >= 0) {
    ::close(origin);
  }
  ::close(client);
}

}  // namespace self_update_test
