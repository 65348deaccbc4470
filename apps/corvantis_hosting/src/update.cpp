// The update subcommand of the standalone program: reads an announcement,
// offers it to the self-update facility and waits for the task that the
// facility starts. A build that a package manager updates links
// update_by_package.cpp instead.
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "build_info/build_info.hpp"
#include "fd_io/write_all.hpp"
#include "handlers.hpp"
#include "self_update/announcement.hpp"
#include "self_update/updater.hpp"

namespace corvantis_hosting {
namespace {

namespace engine = web_orvik_engine;

constexpr std::string_view kProgramName = "corvantis-hosting";

// Standard error is the last resort: a failed write there has nowhere to be
// reported, and the status says the outcome anyway.
void to_standard_error(std::string_view text) { (void)fd_io::write_line(STDERR_FILENO, text); }

void report_causes(const self_update::UpdateError& error) {
  for (const std::string& line : self_update::cause_lines(error)) {
    to_standard_error(line);
  }
}

}  // namespace

engine::Status handle_update(HostingFleet& /*fleet*/, const command::Update& options,
                             Console& out) {
  if (options.from && options.from->empty()) {
    return engine::EngineError{"no update announcement to read: --from names no location"};
  }
  const std::string location =
      options.from.value_or(std::string(build_info::default_announcement_url()));
  if (location.empty()) {
    return engine::EngineError{
        "no update announcement to read: this build names none, so give --from with its URL or "
        "file"};
  }

  async_runtime::Runtime runtime;
  const std::shared_ptr<self_update::HttpClient> client = self_update::default_http_client();
  const auto metadata = self_update::read_announcement(location, client, runtime);
  if (!metadata) {
    to_standard_error("Error: " + self_update::shown_on_one_line(metadata.error().message()));
    report_causes(metadata.error());
    throw ReportedFailure("the announcement could not be read");
  }
  const std::string running(build_info::program_version());
  if (!self_update::is_newer_version(running, metadata->version_available)) {
    out.print("{} {} is up to date (announced: v{})", kProgramName, running,
              self_update::shown_on_one_line(metadata->version_available));
    return {};
  }

  // The facility's lines come from the runtime's workers, where a failed
  // write must not throw: it is raised here once the task has ended.
  std::mutex mutex;
  std::optional<std::string> output_failure;
  bool replaced = false;
  const auto progress = [&](std::string_view line) {
    try {
      out.line(line);
    } catch (const FatalError& error) {
      const std::lock_guard lock(mutex);
      output_failure = error.what();
    }
  };
  const auto finished = [&](const self_update::UpdateError* error) {
    if (error != nullptr) {
      report_causes(*error);
    }
    const std::lock_guard lock(mutex);
    replaced = error == nullptr;
  };
  const auto updater = self_update::new_updater(
      running, client, runtime,
      self_update::UpdateLines{
          .progress = progress, .failure = to_standard_error, .finished = finished});
  self_update::offer_update(updater, *metadata);
  runtime.join();
  if (output_failure) {
    throw FatalError(*output_failure);
  }
  if (!replaced) {
    throw ReportedFailure("the update failed");
  }
  return {};
}

}  // namespace corvantis_hosting
