// Process start-up: build the runtime, run the main task on this thread and
// map its outcome to the exit status.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>

#include "async_runtime/runtime.hpp"
#include "console.hpp"
#include "main_task.hpp"

namespace {

constexpr int kFatalStatus = 101;

void report_fatal(std::string_view prefix, const char* cause) {
  // Standard error is the last resort; a failure to write there is ignored.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(prefix.size()), prefix.data(), cause);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must end the run quietly even when the parent left SIGPIPE
  // ignored.
  std::signal(SIGPIPE, SIG_DFL);

  std::optional<async_runtime::Runtime> runtime;
  try {
    // Its workers only start with the first background task.
    runtime.emplace();
  } catch (const std::exception& error) {
    report_fatal("Failed building the Runtime", error.what());
    return kFatalStatus;
  }

  try {
    corvantis_hosting::Console out(STDOUT_FILENO);
    corvantis_hosting::Console err(STDERR_FILENO);
    const std::span<const char* const> words(argv + 1, static_cast<std::size_t>(argc - 1));
    return corvantis_hosting::run_main_task(words, out, err);
  } catch (const std::exception& error) {
    report_fatal("Fatal error", error.what());
  }
  return kFatalStatus;
}
