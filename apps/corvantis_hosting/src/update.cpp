// The update subcommand of the standalone program: hands the announcement to
// the self-update facility's one entry point and reports what it came to. A
// build that a package manager updates links update_by_package.cpp instead.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "build_info/build_info.hpp"
#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "handlers.hpp"
#include "progress_line.hpp"
#include "self_update/announcement.hpp"
#include "self_update/program_identity.hpp"
#include "self_update/rollback.hpp"
#include "self_update/start_check.hpp"
#include "self_update/updater.hpp"

namespace corvantis_hosting {
namespace {

namespace engine = web_orvik_engine;

using self_update::is_standalone_build;
using self_update::kProgramName;
// What this program updates to: the standalone program, never a package's.
constexpr std::string_view kFlavour = self_update::kStandaloneFlavour;

// Standard error is the last resort: a failed write there has nowhere to be
// reported, and the status says the outcome anyway.
void to_standard_error(std::string_view text) { (void)fd_io::write_line(STDERR_FILENO, text); }

// What the downloaded image says it is, against what the announcement says
// and what this program is: a signed older release relabelled as newer,
// another program, or a build that a package manager updates (which could
// not update itself) is never put in this program's place.
self_update::UpdateResult<void> check_identity(std::string_view image,
                                               const self_update::UpdateMetadata& metadata) {
  const auto identity = self_update::read_program_identity(image);
  if (!identity) {
    return self_update::UpdateError(
        "Binary swap refused: the new image does not say which program it is");
  }
  if (!is_standalone_build(*identity) ||
      !self_update::is_same_version(identity->version, metadata.version_available)) {
    return self_update::UpdateError(fmt::format(
        "Binary swap refused: the new image is {} {} ({}), not {} {} ({})", identity->program,
        identity->version, identity->flavour, kProgramName, metadata.version_available, kFlavour));
  }
  return {};
}

void report_causes(const self_update::UpdateError& error) {
  for (const std::string& line : self_update::cause_lines(error)) {
    to_standard_error(line);
  }
}

// A new program must start on this machine before it takes this one's place:
// a signed image for another architecture, or one whose interpreter is
// missing here, would leave a program that no longer runs.
self_update::UpdateResult<void> check_starts(const std::filesystem::path& program) {
  return self_update::check_program_starts("the new program", program, "help",
                                           self_update::kStartCheckLimit);
}

// The backup's bytes, up to the largest image an update takes; empty when
// it cannot be read (the rollback then says why).
std::string read_backup(const std::filesystem::path& path) {
  const fd_io::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::string bytes;
  if (file.get() < 0 || fd_io::read_at_most(file.get(), self_update::MAX_UPDATE_BYTES, bytes)) {
    return {};
  }
  return bytes;
}

void say_waiting() { to_standard_error("waiting for another update of this program to finish"); }

// The backup as a rollback may put it back: this program's standalone
// build, which starts here. Returns the version to hold until a newer one
// is announced: the running one when the backup is older, nothing when it
// goes forward.
self_update::UpdateResult<std::optional<std::string>> judge_backup(
    const std::filesystem::path& backup) {
  const std::string bytes = read_backup(backup);
  const auto identity = self_update::read_program_identity(bytes);
  // Any file that exits 0 would pass the start check (/bin/true, a script),
  // and once in place it could never bring this program back.
  if (!identity) {
    return self_update::UpdateError(
        fmt::format("Rollback refused: {} does not say which program it is (it has no identity "
                    "note), so it is not {} ({})",
                    backup.string(), kProgramName, kFlavour));
  }
  if (!is_standalone_build(*identity)) {
    return self_update::UpdateError(fmt::format(
        "Rollback refused: {} is {} {} ({}), not {} ({})", backup.string(), identity->program,
        identity->version, identity->flavour, kProgramName, kFlavour));
  }
  if (auto starts = self_update::check_program_starts("the previous program", backup, "help",
                                                      self_update::kStartCheckLimit);
      !starts) {
    return starts.error();
  }
  const std::string running(build_info::program_version());
  if (self_update::is_newer_version(identity->version, running)) {
    return std::optional<std::string>(running);
  }
  return std::optional<std::string>();
}

// `update --rollback`: the backup back in place, held there while no newer
// version than the one it replaces is announced.
engine::Status roll_back(Console& out) {
  const auto executable = self_update::find_running_executable();
  std::optional<std::string> held;
  const auto rolled_back =
      self_update::roll_back(executable, {.judge_backup =
                                              [&held](const std::filesystem::path& backup) {
                                                auto judged = judge_backup(backup);
                                                if (judged) {
                                                  held = *judged;
                                                }
                                                return judged;
                                              },
                                          .waiting = say_waiting});
  if (!rolled_back) {
    to_standard_error("Error: " + self_update::shown_on_one_line(rolled_back.error().message()));
    report_causes(rolled_back.error());
    throw ReportedFailure("the rollback failed");
  }
  out.print("[OTA UPDATER] Rolled back: the previous program is in place at {}; {} is kept as {}",
            executable->path.string(), build_info::program_version(),
            self_update::backup_path(executable->path).string());
  if (held) {
    out.print("[OTA UPDATER] Updates stay at this version until one newer than v{} is announced",
              *held);
  }
  return {};
}

}  // namespace

engine::Status handle_update(HostingFleet& /*fleet*/, const command::Update& options, Console& out,
                             async_runtime::Runtime& runtime) {
  // A setuid, setgid or file-capability copy would read what --from, NETRC
  // or HOME name and replace files with rights that its caller lacks.
  if (::getauxval(AT_SECURE) != 0) {
    return engine::EngineError{
        "update refuses to run with privileges that its caller does not have (a setuid or setgid "
        "program, or file capabilities): the program's owner must run it"};
  }
  if (options.rollback) {
    return roll_back(out);
  }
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

  // The facility's lines come from the runtime's workers, where a failed
  // write must not throw: it is raised here once the update has ended. The
  // download's progress line, on a terminal only, gives way to each of them.
  ProgressLine download(::isatty(STDERR_FILENO) == 1);
  std::mutex mutex;
  std::optional<std::string> output_failure;
  const auto progress = [&](std::string_view line) {
    download.clear();
    try {
      out.line(line);
    } catch (const FatalError& error) {
      const std::lock_guard lock(mutex);
      output_failure = error.what();
    }
  };
  const auto failure = [&](std::string_view line) {
    download.clear();
    to_standard_error(line);
  };
  const std::string running(build_info::program_version());
  const auto outcome = self_update::update_from(
      location,
      {.current_version = running,
       .http_client = self_update::default_http_client(),
       .executor = runtime.executor(),
       .hooks = {.check_image = check_identity,
                 .check_staged = check_starts,
                 .waiting =
                     [&] {
                       download.clear();
                       say_waiting();
                     },
                 .download_progress =
                     [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                       download.show(received, total);
                     }},
       .mode = options.check ? self_update::UpdateMode::kCheckOnly
                             : self_update::UpdateMode::kCheckThenOffer},
      {.progress = progress, .failure = failure});
  download.clear();
  if (output_failure) {
    throw FatalError(*output_failure);
  }
  if (!outcome) {
    to_standard_error("Error: " + self_update::shown_on_one_line(outcome.error().message()));
    report_causes(outcome.error());
    throw ReportedFailure("the announcement could not be read");
  }
  const std::string announced = self_update::shown_on_one_line(outcome->announced_version);
  switch (outcome->kind) {
    case self_update::UpdateOutcome::Kind::kUpToDate:
      out.print("{} {} is up to date (announced: v{})", kProgramName, running, announced);
      return {};
    case self_update::UpdateOutcome::Kind::kHeld:
      out.print("{} {} stays at this version after a rollback from v{} (announced: v{})",
                kProgramName, running, self_update::shown_on_one_line(outcome->held_from),
                announced);
      return {};
    case self_update::UpdateOutcome::Kind::kAvailable:
      out.print("{} {} can be updated to v{}", kProgramName, running, announced);
      throw ReportedFailure("a newer version is announced", ExitStatus::kUpdateAvailable);
    case self_update::UpdateOutcome::Kind::kReplaced:
      return {};
    case self_update::UpdateOutcome::Kind::kRefused:
      to_standard_error(fmt::format("[OTA UPDATER] Update v{} refused before download: {}",
                                    announced,
                                    self_update::shown_on_one_line(outcome->failure->message())));
      report_causes(*outcome->failure);
      break;
    case self_update::UpdateOutcome::Kind::kFailed:
      report_causes(*outcome->failure);
      break;
  }
  throw ReportedFailure("the update failed");
}

}  // namespace corvantis_hosting
