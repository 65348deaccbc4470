// corvantis-update-probe: offers the update announced in a JSON file (or at
// a URL) to the self-update facility and waits for the background task. Used
// to test the whole facility end to end, and by operators to try an update
// server. It swaps its own executable.
//
// Exit status: 0 when the swap succeeded, 1 when it did not, 2 when the
// command line is wrong or the file cannot be read or is not an
// announcement. No other status.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "async_runtime/runtime.hpp"
#include "fd_io/write_all.hpp"
#include "result_and_text/text.hpp"
#include "self_update/shown_text.hpp"
#include "self_update/update_from.hpp"
#include "self_update/updater.hpp"

namespace {

enum class ProbeStatus : int {
  kSwapped = 0,
  kNotSwapped = 1,
  kBadInput = 2,
};

// The longest time-out that can be asked for: a day.
constexpr std::uint64_t kMaxTimeoutMs = 24ULL * 60 * 60 * 1000;

// Each line is one buffer, so that lines of the background task and of the
// main thread never interleave mid-line. A failed write has nowhere to be
// reported and is ignored.
void write_line(int fd, std::string_view text) { (void)fd_io::write_line(fd, text); }

ProbeStatus run(int argc, char** argv) {
  CLI::App app{"Offers an update announcement to the self-update facility",
               "corvantis-update-probe"};
  std::string metadata_path;
  std::string current_version(CORVANTIS_VERSION);
  std::optional<std::string> timeout_text;
  app.add_option("METADATA_JSON_FILE", metadata_path)->required();
  app.add_option("--current-version", current_version, "Version the probe claims to run")
      ->capture_default_str();
  std::optional<std::string> network_text;
  std::optional<std::string> announcement_text;
  // Decimal only: CLI11's own number reading takes 010 as 8 and 0x10 as 16.
  const CLI::Validator milliseconds(
      [](const std::string& text) -> std::string {
        const auto value = result_and_text::parse_unsigned_decimal(text);
        if (value && *value >= 1 && *value <= kMaxTimeoutMs) {
          return {};
        }
        return fmt::format("'{}' is not a decimal number of milliseconds from 1 to {}", text,
                           kMaxTimeoutMs);
      },
      "");
  app.add_option("--timeout-ms", timeout_text,
                 "Total time-out per request, 1 to 86400000 [default: 120000]")
      ->check(milliseconds);
  app.add_option("--network-ms", network_text,
                 "Time for the announcement and the image together [default: 150000]")
      ->check(milliseconds);
  app.add_option("--announcement-ms", announcement_text,
                 "Time for the announcement [default: 30000]")
      ->check(milliseconds);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const std::string help = app.help();
    write_line(STDOUT_FILENO, std::string_view(help).substr(0, help.find_last_not_of('\n') + 1));
    return ProbeStatus::kSwapped;
  } catch (const CLI::ParseError& error) {
    write_line(STDERR_FILENO, fmt::format("corvantis-update-probe: {}", error.what()));
    return ProbeStatus::kBadInput;
  }

  async_runtime::Runtime runtime;
  auto client = timeout_text ? self_update::HttpClient::create(std::chrono::milliseconds(
                                   result_and_text::parse_unsigned_decimal(*timeout_text).value()))
                             : self_update::default_http_client();
  const auto milliseconds_of = [](const std::optional<std::string>& text,
                                  std::chrono::milliseconds otherwise) {
    return text ? std::chrono::milliseconds(result_and_text::parse_unsigned_decimal(*text).value())
                : otherwise;
  };
  const auto outcome = self_update::update_from(
      metadata_path,
      {.current_version = current_version,
       .http_client = std::move(client),
       .executor = runtime.executor(),
       .network_time = milliseconds_of(network_text, self_update::kUpdateNetworkTime),
       .announcement_time = milliseconds_of(announcement_text, self_update::kAnnouncementTime)},
      {.progress = [](std::string_view line) { write_line(STDOUT_FILENO, line); },
       .failure = [](std::string_view line) { write_line(STDERR_FILENO, line); }});
  const self_update::UpdateError* failure = nullptr;
  if (!outcome) {
    failure = &outcome.error();
    write_line(STDERR_FILENO, fmt::format("corvantis-update-probe: {}", failure->message()));
  } else if (outcome->failure) {
    failure = &*outcome->failure;
  }
  if (failure != nullptr) {
    for (const std::string& line : self_update::cause_lines(*failure)) {
      write_line(STDERR_FILENO, line);
    }
  }
  if (!outcome) {
    return ProbeStatus::kBadInput;
  }
  return outcome->kind == self_update::UpdateOutcome::Kind::kReplaced ? ProbeStatus::kSwapped
                                                                      : ProbeStatus::kNotSwapped;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return static_cast<int>(run(argc, argv));
  } catch (const std::exception& error) {
    write_line(STDERR_FILENO, fmt::format("corvantis-update-probe: {}", error.what()));
    return static_cast<int>(ProbeStatus::kNotSwapped);
  }
}
