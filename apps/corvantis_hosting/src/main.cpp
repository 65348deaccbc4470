// Process start-up: build the runtime, run the main task on this thread and
// map its outcome to the exit status. The only place that ends the process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>

#include "async_runtime/runtime.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "main_task.hpp"

namespace {

using corvantis_hosting::ExitStatus;

// Standard streams that the parent left closed get /dev/null, opened
// read-only: a descriptor the runtime opens must never take their numbers
// (an event descriptor at 1 would receive the report), and a write to them
// still fails as on a closed stream, with EBADF.
void reserve_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number: this one, since the lower ones are open.
      (void)::open("/dev/null", O_RDONLY);
    }
  }
}

void report_fatal(std::string_view prefix, const char* cause) {
  // Standard error is the last resort; a failure to write there is ignored.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(prefix.size()), prefix.data(), cause);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must end the run quietly even when the parent left SIGPIPE
  // ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // The start check of a new program waits for its exit status, which an
  // ignored SIGCHLD inherited from the parent would throw away.
  std::signal(SIGCHLD, SIG_DFL);
  reserve_standard_streams();

  std::optional<async_runtime::Runtime> runtime;
  try {
    // Its workers only start with the first background task.
    runtime.emplace();
  } catch (const std::exception& error) {
    report_fatal("Failed building the Runtime", error.what());
    return to_int(ExitStatus::kFatal);
  }

  try {
    corvantis_hosting::Console out(STDOUT_FILENO, "standard output");
    corvantis_hosting::Console err(STDERR_FILENO, "standard error");
    const std::span<const char* const> words(argv + 1, static_cast<std::size_t>(argc - 1));
    return to_int(corvantis_hosting::run_main_task(words, out, err, *runtime));
  } catch (const async_runtime::StartError& error) {
    report_fatal("Failed building the Runtime", error.what());
  } catch (const std::exception& error) {
    report_fatal("Fatal error", error.what());
  }
  return to_int(ExitStatus::kFatal);
}
