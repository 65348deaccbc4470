// The CPU that rebuilding an image from a zstd transfer takes: rebuild_image
// of a transfer (a patch from BASE, or the compressed image) into an image
// of at most IMAGE_BYTES, RUNS times; prints the medians of its CPU time and
// wall time in milliseconds.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "median.hpp"
#include "transfer/rebuild_image.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fmt::print(stderr, "usage: rebuild_bench TRANSFER IMAGE_BYTES RUNS [BASE]\n");
    return 2;
  }
  const std::string transfer = read_file(argv[1]);
  const std::uint64_t image_bytes = std::strtoull(argv[2], nullptr, 10);
  const int runs = std::atoi(argv[3]);
  const std::string base = argc == 5 ? read_file(argv[4]) : std::string();
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int run = 0; run < runs; ++run) {
    self_update::UpdateImage held(transfer.size(), 0);
    const auto room = held.tail();
    if (!room || !held.commit(transfer.size())) {
      return 1;
    }
    std::memcpy(room->data(), transfer.data(), transfer.size());
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    const auto rebuilt = self_update::rebuild_image(std::move(held), base, image_bytes);
    wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count() *
        1000);
    cpu.push_back((cpu_seconds() - cpu_before) * 1000);
    if (!rebuilt) {
      fmt::print(stderr, "rebuild_bench: {}\n", rebuilt.error().message());
      return 1;
    }
  }
  fmt::print("{:.1f} {:.1f}\n", bench::median(cpu), bench::median(wall));
  return 0;
}
