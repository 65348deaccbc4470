// corvantis-update-probe: offers the update announced in a JSON file to the
// self-update facility and waits for the background task. Used to test the
// whole facility end to end, and by operators to try an update server. It
// swaps its own executable.
//
// Exit status: 0 when the swap succeeded, 1 when it did not, 2 when the file
// cannot be read or is not an announcement.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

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

// Whether the file now holds the announced image.
bool file_has_digest(const std::filesystem::path& path, std::string_view digest) {
  const auto bytes = read_file(path.string());
  return bytes && web_orvik_engine::lower_case(web_orvik_engine::trim_white_space(digest)) ==
                      web_orvik_engine::sha256_hex(*bytes);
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

  async_runtime::Runtime runtime;
  auto client = timeout_ms ? self_update::HttpClient::create(std::chrono::milliseconds(*timeout_ms))
                           : self_update::default_http_client();
  const auto updater = self_update::new_updater(current_version, std::move(client), runtime);
  self_update::offer_update(updater, *metadata);
  runtime.join();

  return !error && file_has_digest(executable, metadata->sha256) ? kSwapped : kNotSwapped;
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
