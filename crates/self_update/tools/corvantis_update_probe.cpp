// corvantis-update-probe: offers the update announced in a JSON file (or at
// a URL) to the self-update facility and waits for the background task. Used
// to test the whole facility end to end, and by operators to try an update
// server. It swaps its own executable.
//
// Exit status: 0 when the swap succeeded, 1 when it did not, 2 when the
// command line is wrong or the file cannot be read or is not an
// announcement. No other status.
#include <fmt/core.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The probe's time limits, each with its default from the facility's
// constants, so that the help texts cannot drift from them.
enum TimeLimit : std::size_t { kRequest, kNetwork, kAnnouncement };
struct TimeOption {
  std::string_view name;
  std::string_view about;
  std::chrono::milliseconds otherwise;
};
constexpr std::array<TimeOption, 3> kTimeOptions = {{
    {"--timeout-ms", "Total time-out per request", self_update::kDownloadTimeout},
    {"--network-ms", "Time for the announcement and the image together",
     self_update::kUpdateNetworkTime},
    {"--announcement-ms", "Time for the announcement", self_update::kAnnouncementTime},
}};

ProbeStatus run(int argc, char** argv) {
  CLI::App app{"Offers an update announcement to the self-update facility",
               "corvantis-update-probe"};
  std::string metadata_path;
  std::string current_version(CORVANTIS_VERSION);
  app.add_option("METADATA_JSON_FILE", metadata_path)->required();
  app.add_option("--current-version", current_version, "Version the probe claims to run")
      ->capture_default_str();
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
  std::array<std::optional<std::string>, kTimeOptions.size()> time_texts;
  for (std::size_t i = 0; i < kTimeOptions.size(); ++i) {
    const TimeOption& option = kTimeOptions[i];
    app.add_option(std::string(option.name), time_texts[i],
                   fmt::format("{}, 1 to {} [default: {}]", option.about, kMaxTimeoutMs,
                               option.otherwise.count()))
        ->check(milliseconds);
  }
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
  std::array<std::chrono::milliseconds, kTimeOptions.size()> limits{};
  for (std::size_t i = 0; i < kTimeOptions.size(); ++i) {
    // The validator has read the text already.
    limits[i] = time_texts[i] ? std::chrono::milliseconds(
                                    result_and_text::parse_unsigned_decimal(*time_texts[i]).value())
                              : kTimeOptions[i].otherwise;
  }

  async_runtime::Runtime runtime;
  const auto outcome = self_update::update_from(
      metadata_path,
      {.current_version = current_version,
       .http_client = self_update::HttpClient::create(limits[kRequest]),
       .executor = runtime.executor(),
       .network_time = limits[kNetwork],
       .announcement_time = limits[kAnnouncement]},
      {.progress = [](std::string_view line) { write_line(STDOUT_FILENO, line); },
       .failure = [](std::string_view line) { write_line(STDERR_FILENO, line); }});
  if (!outcome) {
    const self_update::UpdateFailure& failure = outcome.error();
    // Only a failure before the offer has no line of the facility's.
    const bool no_announcement =
        failure.stage == self_update::UpdateFailure::Stage::kNoAnnouncement;
    if (no_announcement) {
      write_line(STDERR_FILENO, fmt::format("corvantis-update-probe: {}", failure.error.message()));
    }
    for (const std::string& line : self_update::cause_lines(failure.error)) {
      write_line(STDERR_FILENO, line);
    }
    return no_announcement ? ProbeStatus::kBadInput : ProbeStatus::kNotSwapped;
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
