// Serves a generated program image of the given size on 127.0.0.1 over HTTP
// and over HTTPS (with a throw-away certificate authority) until it is
// stopped, for the download benchmark. Prints "HTTP_PORT HTTPS_PORT CA_FILE".
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "test_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: loopback_image_server BYTES\n";
    return 2;
  }
  // Every thread, the servers' included, leaves the stop signals to sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::uint64_t size = std::strtoull(argv[1], nullptr, 10);
  const auto& certificates = self_update_test::TestCertificates::get();
  self_update_test::TestServer plain;
  self_update_test::TestServer secure(certificates.localhost);
  for (auto* server : {&plain, &secure}) {
    server->route("/image", self_update_test::Route{.generated_size = size});
  }

  std::cout << plain.port() << ' ' << secure.port() << ' ' << certificates.ca_certificate
            << std::endl;
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
