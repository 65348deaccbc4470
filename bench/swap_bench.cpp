// The binary swap of a large image against `cp` + `sync` of the same bytes,
// interleaved, medians of wall time. The swap runs on a scratch "executable"
// in a temporary folder, not on this program.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/binary_swap.hpp"
#include "median.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 150;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string image(mib << 20U, 'x');

  std::string pattern = (fs::temp_directory_path() / "corvantis-swap-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return 1;
  }
  const fs::path directory = pattern;
  const fs::path executable = directory / "program";
  const fs::path source = directory / "image";
  std::ofstream(source, std::ios::binary) << image;
  std::ofstream(executable, std::ios::binary) << "old";

  std::vector<double> swap_seconds;
  std::vector<double> copy_seconds;
  self_update::SwapFiles files;
  for (int run = 0; run < runs; ++run) {
    // Each swap installs a new file: the next one replaces that.
    struct stat status {};
    if (::stat(executable.c_str(), &status) != 0) {
      return 1;
    }
    const self_update::RunningExecutable current{
        .path = executable, .device = status.st_dev, .inode = status.st_ino};
    auto start = Clock::now();
    if (!self_update::swap_into_place(image, current, files).ok()) {
      return 1;
    }
    swap_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    const std::string copy =
        fmt::format("cp '{}' '{}/copy' && sync", source.string(), directory.string());
    start = Clock::now();
    if (std::system(copy.c_str()) != 0) {
      return 1;
    }
    copy_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  fs::remove_all(directory);

  const double swap = bench::median(swap_seconds);
  const double copy = bench::median(copy_seconds);
  fmt::print("{:<28} {:>12} {:>12} {:>8}\n", "measure", "swap", "cp + sync", "ratio");
  fmt::print("{:<28} {:>12.3f} {:>12.3f} {:>8.2f}\n", "wall time, median (s)", swap, copy,
             swap / copy);
  fmt::print("image: {} MiB; runs: {} interleaved\n", mib, runs);
  return 0;
}
