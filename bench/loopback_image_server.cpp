// Serves program images on 127.0.0.1 over HTTP and over HTTPS (with a
// throw-away certificate authority) until it is stopped, for the
// benchmarks: a generated image of BYTES at "/image", or every file of DIR
// at "/<name>", sent at most RATE bytes per second when given. Prints
// "HTTP_PORT HTTPS_PORT CA_FILE".
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "helpers.hpp"
#include "test_server.hpp"

int main(int argc, char** argv) {
  const bool files = argc >= 3 && std::string(argv[1]) == "--files";
  if (!(argc == 2 || (files && (argc == 3 || argc == 4)))) {
    std::cerr << "usage: loopback_image_server BYTES\n"
                 "       loopback_image_server --files DIR [RATE]\n";
    return 2;
  }
  // Every thread, the servers' included, leaves the stop signals to sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const auto& certificates = self_update_test::TestCertificates::get();
  self_update_test::TestServer plain;
  self_update_test::TestServer secure(certificates.localhost);
  for (auto* server : {&plain, &secure}) {
    if (!files) {
      server->route("/image",
                    self_update_test::Route{.generated_size = std::strtoull(argv[1], nullptr, 10)});
      continue;
    }
    const std::uint64_t rate = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
      // Appended, not concatenated: g++ 12 warns of a false overlap there.
      std::string path = "/";
      path += entry.path().filename().string();
      server->route(path, self_update_test::Route{.body = self_update_test::read_file(entry.path()),
                                                  .rate = rate});
    }
  }

  std::cout << plain.port() << ' ' << secure.port() << ' ' << certificates.ca_certificate
            << std::endl;
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
