// The update subcommand of the standalone program: hands the announcement to
// the self-update facility's one entry point and reports what it came to. A
// build that a package manager updates links update_by_package.cpp instead.
#include "subcommands/update.hpp"

#include <fmt/core.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "async_runtime/runtime.hpp"
#include "build_info/build_info.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "progress_line.hpp"
#include "running_program.hpp"
#include "self_update/announcement_source.hpp"
#include "self_update/download_way.hpp"
#include "self_update/elf_note.hpp"
#include "self_update/program_identity.hpp"
#include "self_update/rollback.hpp"
#include "self_update/shown_text.hpp"
#include "self_update/start_check.hpp"
#include "self_update/update_from.hpp"
#include "self_update/updater.hpp"
#include "self_update/url.hpp"
#include "self_update/version_order.hpp"
#include "update_output.hpp"
#include "update_report.hpp"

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

// What a program image says it is. An image that is no readable ELF file
// says no more than one without the note.
std::optional<self_update::ProgramIdentity> identity_of(std::string_view image) {
  const auto read = self_update::read_program_identity(image);
  return read ? *read : std::nullopt;
}

// What the downloaded image says it is, against what the announcement says
// and what this program is: a signed older release relabelled as newer,
// another program, or a build that a package manager updates (which could
// not update itself) is never put in this program's place.
self_update::UpdateResult<void> check_identity(std::string_view image,
                                               const self_update::UpdateMetadata& metadata) {
  const std::optional<self_update::ProgramIdentity> identity = identity_of(image);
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
// It is run as the very file that was written and checked.
self_update::UpdateResult<void> check_starts(int program, const std::filesystem::path& name) {
  return self_update::check_program_starts("the new program", program, name.string(), "help",
                                           self_update::kStartCheckLimit);
}

// The bytes of the open file `file` from its start, up to the largest image
// an update takes; empty when it cannot be read (the rollback then says
// why).
std::string read_program(int file) {
  std::string bytes;
  if (::lseek(file, 0, SEEK_SET) != 0 ||
      fd_io::read_at_most(file, self_update::MAX_UPDATE_BYTES, bytes)) {
    return {};
  }
  return bytes;
}

// Whether the open file, which a killed swap left behind, can stand for the
// previous program: a whole file (not one whose write was cut short), that
// its owner may run, saying it is this program's standalone build of this
// version or an earlier one (never the next one that the swap was staging).
bool is_previous_build(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0 || (status.st_mode & S_IXUSR) == 0) {
    return false;
  }
  const std::string bytes = read_program(file);
  const std::optional<self_update::ProgramIdentity> identity = identity_of(bytes);
  return identity && is_standalone_build(*identity) && self_update::is_whole_elf_file(bytes) &&
         !self_update::is_newer_version(build_info::program_version(), identity->version);
}

void say_waiting() { to_standard_error("waiting for another update of this program to finish"); }

constexpr std::string_view kRollbackCommand = "corvantis-hosting update --rollback";

// How a person leaves the hold of a rollback from `held`.
std::string leaving_the_hold(std::string_view held) {
  return fmt::format("to leave the hold, {} returns to v{}, and a release newer than v{} ends it",
                     kRollbackCommand, held, held);
}

// `word` as one word of a POSIX shell's command line.
std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  }
  return quoted + "'";
}

// The command line that installs what a check found: the same --from, as a
// shell reads it back, and as lines show a URL (a password as ***, which
// the netrc file is for), and --allow-expired when the check needed it.
std::string install_command(const std::optional<std::string>& from, bool allow_expired) {
  const std::string_view allowing = allow_expired ? " --allow-expired" : "";
  if (!from) {
    return fmt::format("corvantis-hosting update{}", allowing);
  }
  const std::string word =
      shell_word(self_update::is_announcement_url(*from) ? self_update::shown_url(*from) : *from);
  // "--from -x" would read as a missing value followed by an option.
  return fmt::format("corvantis-hosting update{} --from{}{}", allowing,
                     word.starts_with('-') ? "=" : " ", word);
}

// What the backup is, as the rollback judged it.
struct JudgedBackup {
  std::string version;
  // The version to hold until a newer one is announced: the running one
  // when the backup is older, nothing when it goes forward or stays.
  std::optional<std::string> hold;
};

// The backup as a rollback may put it back: this program's standalone
// build, which starts here.
self_update::UpdateResult<JudgedBackup> judge_backup(int file,
                                                     const std::filesystem::path& backup) {
  const std::string bytes = read_program(file);
  const std::optional<self_update::ProgramIdentity> identity = identity_of(bytes);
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
  if (auto starts = self_update::check_program_starts("the previous program", file, backup.string(),
                                                      "help", self_update::kStartCheckLimit);
      !starts) {
    return starts.error();
  }
  JudgedBackup judged{.version = std::string(identity->version)};
  const std::string running(build_info::program_version());
  if (self_update::is_newer_version(identity->version, running)) {
    judged.hold = running;
  }
  return judged;
}

// Which of update's ways ran.
enum class Mode { kUpdate, kCheck, kRollback };

// How an update, a check or a rollback ended: its status, its report, and
// what a person must be told should its lines not have reached standard
// output.
struct UpdateEnd {
  ExitStatus status = ExitStatus::kSuccess;
  UpdateReport report;
  // "the new program is in place at <path>", or "the program was not
  // replaced: <reason>".
  std::string outcome;
  // A warning that must reach the operator even when standard output
  // fails; empty when there is none.
  std::string warning;
};

// What the signed statement says, for the report.
void add_statement(UpdateReport& report, const std::optional<self_update::StatementFacts>& facts) {
  if (facts) {
    report.download_bytes = facts->size;
    report.expires = facts->expires;
    report.serial = facts->serial;
    report.key_id = facts->key_id;
  }
}

// What a failure leaves, said after its causes.
std::string unchanged_line(Mode mode) {
  switch (mode) {
    case Mode::kCheck:
      return fmt::format("{} is installed; whether a newer version is announced is not known",
                         running_program());
    case Mode::kRollback:
      return fmt::format("{} stays in place: nothing was rolled back", running_program());
    case Mode::kUpdate:
      break;
  }
  return fmt::format("{} stays in place: nothing was changed", running_program());
}

// Names the failure on standard error (unless the facility's line did
// already) with its causes and what stays; the report gives the announced
// version and the signed statement's facts when they are known.
UpdateEnd failed(Mode mode, std::optional<std::string_view> line, std::string_view state,
                 const self_update::UpdateError& error,
                 std::optional<std::string> announced = std::nullopt,
                 const std::optional<self_update::StatementFacts>& statement = std::nullopt) {
  if (line) {
    to_standard_error(*line);
  }
  report_causes(error);
  to_standard_error(unchanged_line(mode));
  UpdateReport report = failure_report(state, error);
  report.announced = std::move(announced);
  add_statement(report, statement);
  return {ExitStatus::kEngineError, std::move(report),
          fmt::format("the program was not replaced: {}",
                      self_update::shown_on_one_line(error.message()))};
}

// `update --rollback`: the backup back in place, held there while no newer
// version than the one it replaces is announced.
UpdateEnd roll_back(UpdateOutput& out) {
  const auto executable = self_update::find_running_executable();
  std::optional<JudgedBackup> backup;
  const auto rolled_back = self_update::roll_back(
      executable, {.judge_backup = [&backup](int file, const std::filesystem::path& name)
                       -> self_update::UpdateResult<std::optional<std::string>> {
                     auto judged = judge_backup(file, name);
                     if (!judged) {
                       return judged.error();
                     }
                     backup = *judged;
                     return backup->hold;
                   },
                   .waiting = say_waiting,
                   .is_previous_program = is_previous_build});
  if (!rolled_back) {
    return failed(Mode::kRollback,
                  "Error: " + self_update::shown_on_one_line(rolled_back.error().message()),
                  update_state::kFailed, rolled_back.error());
  }
  const std::string running(build_info::program_version());
  // The judge always runs before the exchange.
  const std::string back_to = backup ? backup->version : std::string("the previous version");
  const bool forward = backup && self_update::is_newer_version(running, backup->version);
  out.print("[OTA UPDATER] {}: the {} program is in place at {}; {} is kept as {}",
            forward ? "Went forward" : "Rolled back", forward ? "later" : "previous",
            executable->path.string(), running,
            self_update::backup_path(executable->path).string());
  UpdateReport report{.state = update_state::kRolledBack};
  if (backup && backup->hold) {
    out.print("[OTA UPDATER] Updates stay at this version until one newer than v{} is announced",
              *backup->hold);
    out.print("{} was rolled back to {}, which runs from the next start; {}", running_program(),
              back_to, leaving_the_hold(*backup->hold));
    report.held_from = backup->hold;
    report.command = std::string(kRollbackCommand);
  } else {
    out.print("{} {} {}, which runs from the next start; updates are not held", running_program(),
              forward ? "went forward to" : "was rolled back to", back_to);
  }
  std::string warning;
  if (rolled_back->unflushed) {
    warning = self_update::not_flushed_line(executable->path, rolled_back->unflushed);
    out.line(warning);
  }
  return {ExitStatus::kSuccess, std::move(report),
          fmt::format("the previous program is in place at {}", executable->path.string()),
          std::move(warning)};
}

// The update from the announcement at `location`, or only its check.
// `install` is the command line that installs what a check finds.
UpdateEnd update_from(const std::string& location, Mode mode, bool allow_expired,
                      const std::string& install, UpdateOutput& out,
                      async_runtime::Runtime& runtime) {
  // The download's progress line, on a terminal only, gives way to each of
  // the facility's lines.
  ProgressLine download(::isatty(STDERR_FILENO) == 1);
  download.reading(self_update::shown_on_one_line(self_update::shown_url(location)));
  const auto progress = [&](std::string_view line) {
    download.clear();
    // After the announcement, nothing is read until the image is asked for,
    // and nothing after the image.
    download.reading({});
    out.line(line);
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
                 .is_previous_program = is_previous_build,
                 .waiting =
                     [&] {
                       download.clear();
                       download.reading({});
                       say_waiting();
                     },
                 .download_progress =
                     [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                       download.show(received, total);
                     },
                 .downloading =
                     [&](std::string_view url, const self_update::DownloadWay& way) {
                       // The image's own progress needs no name.
                       download.begin(std::string(url),
                                      way.kind == self_update::DownloadWay::Kind::kImage
                                          ? std::string()
                                          : self_update::way_name(way, running));
                     }},
       .mode = mode == Mode::kCheck ? self_update::UpdateMode::kCheckOnly
                                    : self_update::UpdateMode::kCheckThenOffer,
       .allow_expired = allow_expired,
       .notice = progress},
      {.progress = progress, .failure = failure});
  download.clear();
  if (!outcome) {
    const self_update::UpdateFailure& stopped = outcome.error();
    const std::string message = self_update::shown_on_one_line(stopped.error.message());
    const std::string announced = self_update::shown_on_one_line(stopped.announced_version);
    switch (stopped.stage) {
      case self_update::UpdateFailure::Stage::kNoAnnouncement:
        return failed(mode, "Error: " + message, update_state::kFailed, stopped.error);
      case self_update::UpdateFailure::Stage::kRefused:
        return failed(
            mode,
            fmt::format("[OTA UPDATER] Update v{} refused before download: {}", announced, message),
            update_state::kRefused, stopped.error, stopped.announced_version, stopped.statement);
      case self_update::UpdateFailure::Stage::kExpired:
        // Whatever the version: a stale announcement may hide a newer one.
        return failed(mode,
                      fmt::format("[OTA UPDATER] The announcement of v{} is refused: {}; "
                                  "--allow-expired believes it for one run",
                                  announced, message),
                      update_state::kExpired, stopped.error, stopped.announced_version,
                      stopped.statement);
      case self_update::UpdateFailure::Stage::kFailed:
        // The facility's failure line is out already.
        return failed(mode, std::nullopt, update_state::kFailed, stopped.error,
                      stopped.announced_version, stopped.statement);
    }
    return failed(mode, "Error: the update ended in an unknown way", update_state::kFailed,
                  self_update::UpdateError("the update ended in an unknown way"));
  }
  const std::string announced = self_update::shown_on_one_line(outcome->announced_version);
  UpdateEnd end{.report = {.announced = outcome->announced_version,
                           .mandatory = outcome->mandatory,
                           .notes_url = outcome->notes_url}};
  add_statement(end.report, outcome->statement);
  const std::string way =
      outcome->way ? self_update::way_name(*outcome->way, running) : std::string("image");
  if (outcome->way) {
    end.report.download_way = way;
    end.report.download_way_bytes = outcome->way->size;
  }
  const auto say_notes = [&] {
    if (outcome->notes_url) {
      out.print("Release notes: {}", self_update::shown_on_one_line(*outcome->notes_url));
    }
  };
  const auto said = [&](ExitStatus status, const std::string& line) {
    out.line(line);
    end.status = status;
    end.outcome = fmt::format("the program was not replaced: {}", line);
    return std::move(end);
  };
  switch (outcome->kind) {
    case self_update::UpdateOutcome::Kind::kUpToDate:
      end.report.state = update_state::kUpToDate;
      return said(ExitStatus::kSuccess,
                  fmt::format("{} is up to date (announced: v{})", running_program(), announced));
    case self_update::UpdateOutcome::Kind::kHeld: {
      const std::string held = self_update::shown_on_one_line(outcome->held_from);
      end.report.state = update_state::kHeld;
      end.report.held_from = outcome->held_from;
      end.report.command = std::string(kRollbackCommand);
      return said(ExitStatus::kSuccess,
                  fmt::format("{} stays at this version after a rollback from v{} (announced: "
                              "v{}); {}",
                              running_program(), held, announced, leaving_the_hold(held)));
    }
    case self_update::UpdateOutcome::Kind::kAvailable:
      end.report.state = update_state::kAvailable;
      end.report.command = install;
      out.print("{} can be updated to v{}", running_program(), announced);
      if (outcome->way && outcome->statement) {
        out.print("The update would download the {}: {} bytes{}", way, outcome->way->size,
                  outcome->way->kind == self_update::DownloadWay::Kind::kImage
                      ? std::string()
                      : fmt::format(" of the image's {}", outcome->statement->size));
      }
      // A location with control characters cannot be shown as typed.
      out.print("v{} is {}marked mandatory; install it with{}", announced,
                outcome->mandatory ? "" : "not ",
                self_update::shown_on_one_line(install) == install
                    ? ": " + install
                    : std::string(" corvantis-hosting update and the same --from"));
      say_notes();
      end.status = ExitStatus::kUpdateAvailable;
      end.outcome = fmt::format("the program was not replaced: {} can be updated to v{}",
                                running_program(), announced);
      return end;
    case self_update::UpdateOutcome::Kind::kReplaced: {
      const std::string backup = self_update::backup_path(outcome->program).string();
      end.report.state = update_state::kReplaced;
      end.report.command = std::string(kRollbackCommand);
      end.report.downloaded_bytes = outcome->downloaded_bytes;
      out.print(
          "{} was replaced by v{} ({} bytes downloaded, as the {}), which runs from the next "
          "start; the previous program is kept as {}, and {} puts it back",
          running_program(), announced, outcome->downloaded_bytes, way, backup, kRollbackCommand);
      say_notes();
      end.outcome = fmt::format("the new program is in place at {}", outcome->program.string());
      return end;
    }
  }
  return failed(mode, "Error: the update ended in an unknown way", update_state::kFailed,
                self_update::UpdateError("the update ended in an unknown way"));
}

}  // namespace

engine::Status command::Update::run(engine::HostingFleet& /*fleet*/, Console& out,
                                    async_runtime::Runtime& runtime) const {
  const Mode mode = rollback ? Mode::kRollback : check ? Mode::kCheck : Mode::kUpdate;
  // Why update may not run at all, said as any failure is.
  std::optional<std::string> refusal;
  std::string location;
  // A setuid, setgid or file-capability copy would read what --from, NETRC
  // or HOME name and replace files with rights that its caller lacks.
  if (::getauxval(AT_SECURE) != 0) {
    refusal =
        "update refuses to run with privileges that its caller does not have (a setuid or setgid "
        "program, or file capabilities): the program's owner must run it";
  } else if (!rollback) {
    location = from.value_or(std::string(build_info::default_announcement_url()));
    if (from && from->empty()) {
      refusal = "no update announcement to read: --from names no location";
    } else if (location.empty()) {
      refusal =
          "no update announcement to read: this build names none, so give --from with its URL or "
          "file";
    }
  }

  // Whatever becomes of standard output, the update runs to its end. With
  // --json, standard output carries the report alone.
  const SigpipeIgnored sigpipe_ignored;
  const Console err(STDERR_FILENO, "standard error");
  UpdateOutput output(json ? err : out);
  const UpdateEnd end = refusal ? failed(mode, "Error: " + *refusal, update_state::kFailed,
                                         self_update::UpdateError(*refusal))
                        : rollback
                            ? roll_back(output)
                            : update_from(location, mode, allow_expired,
                                          install_command(from, allow_expired), output, runtime);
  // In JSON mode standard error carries the lines, and is the last resort
  // as everywhere; the report is what must be written.
  const bool unwritten =
      json ? static_cast<bool>(fd_io::write_line(STDOUT_FILENO, report_json(end.report)))
           : output.failed();
  if (unwritten) {
    to_standard_error(
        fmt::format("corvantis-hosting: standard output could not be written; {}", end.outcome));
    if (!end.warning.empty()) {
      to_standard_error(end.warning);
    }
    throw ReportedFailure("standard output could not be written", ExitStatus::kFatal);
  }
  if (end.status != ExitStatus::kSuccess) {
    throw ReportedFailure("the update did not take place", end.status);
  }
  return {};
}

}  // namespace corvantis_hosting
