// The process's exit statuses. Only main() ends the process; everything else
// says which of these the run comes to.
#pragma once

namespace corvantis_hosting {

enum class ExitStatus : int {
  kSuccess = 0,      // the subcommand ran, or a help text was printed
  kEngineError = 1,  // "Error: <message>", or an update's failure, went to standard error
  kUsageError = 2,   // the command line was rejected
  // `update --check` found a newer version announced, as package managers'
  // check commands say it
  kUpdateAvailable = 100,
  kFatal = 101,  // the runtime could not be built, or output could not be written
};

[[nodiscard]] constexpr int to_int(ExitStatus status) { return static_cast<int>(status); }

}  // namespace corvantis_hosting
