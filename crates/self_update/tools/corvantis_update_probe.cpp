// corvantis-update-probe: offers the update announced in a JSON file to the
// self-update facility and waits for the background task. Used to test the
// whole facility end to end, and by operators to try an update server. It
// swaps its own executable.
//
// Exit status: 0 when the swap succeeded, 1 when it did not, 2 when the file
// cannot be read or is not an announcement.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "self_update/updater.hpp"
#include "web_orvik_engine/sha256.hpp"
#include "web_orvik_engine/text.hpp"

namespace {

constexpr int kSwapped = 0;
constexpr int kNotSwapped = 1;
constexpr int kBadInput = 2;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    return std::nullopt;
  }
  return text.str();
}

// Whether the file is a new one holding the announced image. A swap puts a
// new file in place, so an unchanged inode needs no reading at all.
bool swapped_in(const std::filesystem::path& path, const struct stat& before,
                std::string_view digest) {
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0 ||
      (after.st_ino == before.st_ino && after.st_dev == before.st_dev)) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  web_orvik_engine::Sha256 hasher;
  std::vector<char> chunk(std::size_t{1} << 20U);
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(file.gcount())));
  }
  return !file.bad() && web_orvik_engine::lower_case(web_orvik_engine::trim_white_space(digest)) ==
                            hasher.hex_digest();
}

int run(int argc, char** argv) {
  CLI::App app{"Offers an update announcement to the self-update facility",
               "corvantis-update-probe"};
  std::string metadata_path;
  std::string current_version = "0.1.0";
  std::optional<long> timeout_ms;
  app.add_option("METADATA_JSON_FILE", metadata_path)->required();
  app.add_option("--current-version", current_version, "Version the probe claims to run")
      ->capture_default_str();
  app.add_option("--timeout-ms", timeout_ms, "Total time-out per request [default: 120000]")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  const auto text = read_file(metadata_path);
  if (!text) {
    fmt::print(stderr, "corvantis-update-probe: cannot read {}\n", metadata_path);
    return kBadInput;
  }
  const auto metadata = self_update::parse_update_metadata(*text);
  if (!metadata) {
    fmt::print(stderr, "corvantis-update-probe: {}: {}\n", metadata_path,
               metadata.error().message());
    return kBadInput;
  }

  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  struct stat before {};
  if (error || ::stat(executable.c_str(), &before) != 0) {
    fmt::print(stderr, "corvantis-update-probe: cannot find its own executable\n");
    return kNotSwapped;
  }

  async_runtime::Runtime runtime;
  auto client = timeout_ms ? self_update::HttpClient::create(std::chrono::milliseconds(*timeout_ms))
                           : self_update::default_http_client();
  const auto updater = self_update::new_updater(current_version, std::move(client), runtime);
  self_update::offer_update(updater, *metadata);
  runtime.join();

  return swapped_in(executable, before, metadata->sha256) ? kSwapped : kNotSwapped;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    fmt::print(stderr, "corvantis-update-probe: {}\n", error.what());
    return kNotSwapped;
  }
}
