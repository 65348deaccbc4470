#include "self_update/start_check.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "fd_io/file_descriptor.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h declares it only with
                        // _GNU_SOURCE

namespace self_update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDoesNotStart = " does not start on this machine: ";
constexpr std::chrono::milliseconds kWaitInterval{5};

UpdateError does_not_start(std::string_view subject, std::string_view reason) {
  return UpdateError(fmt::format("{}{}{}", subject, kDoesNotStart, reason));
}

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The file actions and attributes of the spawn, released however it ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null, standard output and error into `output`,
  // every other descriptor closed; a group of its own, default signal
  // handling and no blocked signal, whatever this process's threads have.
  int prepare(int output) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int failed =
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    failed = failed != 0 ? failed : ::posix_spawn_file_actions_adddup2(&actions_, output, 1);
    failed = failed != 0 ? failed : ::posix_spawn_file_actions_adddup2(&actions_, output, 2);
    failed = failed != 0 ? failed : ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    failed = failed != 0 ? failed : ::posix_spawnattr_setpgroup(&attributes_, 0);
    failed = failed != 0 ? failed : ::posix_spawnattr_setsigmask(&attributes_, &none);
    failed = failed != 0 ? failed : ::posix_spawnattr_setsigdefault(&attributes_, &all);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return failed != 0 ? failed : ::posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// Reads and drops what the program writes until it closes its output or the
// deadline passes; false when the deadline passed first.
bool drain_until_closed(int output, Clock::time_point deadline) {
  std::array<char, 4096> buffer{};
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd ready{.fd = output, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      return false;
    }
    if (polled <= 0) {
      continue;
    }
    const ssize_t got = ::read(output, buffer.data(), buffer.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return true;
    }
  }
}

// What waiting for the program came to.
struct Ended {
  std::optional<int> status;  // nullopt: the deadline passed, or no status
  int error = 0;              // waitpid's error when there is no status
};

// The program's status once it has ended, or none when the deadline passed
// first or its status cannot be had.
Ended wait_until(pid_t child, Clock::time_point deadline) {
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return {status, 0};
    }
    if (ended < 0 && errno != EINTR) {
      return {std::nullopt, errno};
    }
    if (Clock::now() >= deadline) {
      return {};
    }
    std::this_thread::sleep_for(kWaitInterval);
  }
}

}  // namespace

UpdateResult<void> check_program_starts(std::string_view subject,
                                        const std::filesystem::path& program,
                                        std::string_view argument,
                                        std::chrono::milliseconds limit) {
  std::array<int, 2> pipe_ends{};
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    return does_not_start(subject, error_text(errno));
  }
  fd_io::FileDescriptor output(pipe_ends[0]);
  fd_io::FileDescriptor input(pipe_ends[1]);
  SpawnSetup setup;
  if (const int failed = setup.prepare(input.get()); failed != 0) {
    return does_not_start(subject, error_text(failed));
  }
  std::string path = program.string();
  std::string word(argument);
  std::array<char*, 3> arguments = {path.data(), word.data(), nullptr};
  pid_t child = 0;
  if (const int failed = ::posix_spawn(&child, path.c_str(), setup.actions(), setup.attributes(),
                                       arguments.data(), environ);
      failed != 0) {
    return does_not_start(subject, error_text(failed));
  }
  (void)input.close();

  const auto deadline = Clock::now() + limit;
  const bool closed = drain_until_closed(output.get(), deadline);
  const Ended ended = closed ? wait_until(child, deadline) : Ended{};
  if (ended.error == ECHILD) {
    // Reaped by the system: this process was started with SIGCHLD ignored.
    return does_not_start(subject, "its exit status cannot be had (SIGCHLD is ignored)");
  }
  const std::optional<int>& status = ended.status;
  if (!status) {
    // The group goes with it: whatever it started must not outlive the check.
    ::kill(-child, SIGKILL);
    int ignored = 0;
    ::waitpid(child, &ignored, 0);
    constexpr double kMillisecondsPerSecond = 1000.0;
    return does_not_start(subject,
                          fmt::format("it did not finish within {:g} s",
                                      static_cast<double>(limit.count()) / kMillisecondsPerSecond));
  }
  if (WIFSIGNALED(*status)) {
    ::kill(-child, SIGKILL);
    return does_not_start(subject, fmt::format("it was ended by signal {} ({})", WTERMSIG(*status),
                                               ::sigabbrev_np(WTERMSIG(*status)) != nullptr
                                                   ? ::sigabbrev_np(WTERMSIG(*status))
                                                   : "unknown"));
  }
  if (WEXITSTATUS(*status) != 0) {
    return does_not_start(subject, fmt::format("it ended with status {} when run with '{}'",
                                               WEXITSTATUS(*status), argument));
  }
  return {};
}

}  // namespace self_update
