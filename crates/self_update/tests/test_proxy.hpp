// An HTTP proxy on 127.0.0.1 for the updater's tests: it logs each CONNECT
// and, unless told to refuse, tunnels it to 127.0.0.1 at the port asked for,
// whatever host was named, so that names need no resolver.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace self_update_test {

struct SeenConnect {
  std::string request_line;  // "CONNECT host:port HTTP/1.1"
  std::optional<std::string> proxy_authorization;
};

class TestProxy {
 public:
  // Answers every CONNECT with `refusal` ("407 Proxy Authentication
  // Required") when set.
  explicit TestProxy(std::optional<std::string> refusal = std::nullopt);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] std::vector<SeenConnect> connects_seen();

 private:
  void accept_loop();
  void serve(int client);

  std::optional<std::string> refusal_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<SeenConnect> seen_;  // guarded by mutex_
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace self_update_test
