#include "self_update/start_check.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fd_io/file_descriptor.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h declares it only with
                        // _GNU_SOURCE

namespace self_update {
namespace {

using Clock = std::chrono::steady_clock;
using fd_io::FileDescriptor;

constexpr std::string_view kDoesNotStart = " does not start on this machine: ";
// How often the warden looks whether the program has ended.
constexpr long kWaitIntervalNanoseconds = 5'000'000;
// What the warden may take beyond the limit to end every descendant and say
// so, before this process gives up on it.
constexpr std::chrono::milliseconds kWardenGrace{5000};

// Where the program finds its own file (a script's interpreter opens it as
// /dev/fd/3) and where its start failure is reported until it runs.
constexpr int kProgramDescriptor = 3;
constexpr int kReportDescriptor = 4;

UpdateError does_not_start(std::string_view subject, std::string_view reason) {
  return UpdateError(fmt::format("{}{}{}", subject, kDoesNotStart, reason));
}

// A failure of this machine or this process, not of the program.
UpdateError cannot_check(std::string_view subject, std::string_view step, int error) {
  return UpdateError(fmt::format("Cannot check whether {} starts on this machine: {}: {}", subject,
                                 step, std::error_code(error, std::generic_category()).message()));
}

// What the warden tells this process, one record each.
enum class ReportKind : int {
  kExecFailed,    // value: errno of the exec
  kExited,        // value: the wait status
  kTimedOut,      // value: unused
  kWardenFailed,  // value: errno; step: which step
};

struct Report {
  ReportKind kind = ReportKind::kWardenFailed;
  int value = 0;
  int step = 0;  // kWardenFailed: an index into kWardenSteps
};

constexpr const char* kWardenSteps[] = {"becoming the subreaper", "fork"};

// Everything below runs in the warden, a child of a process that may have
// many threads: only async-signal-safe calls, no allocation, no locks.

void write_report(int fd, Report report) { (void)!::write(fd, &report, sizeof report); }

void sleep_a_moment() {
  const timespec interval{.tv_sec = 0, .tv_nsec = kWaitIntervalNanoseconds};
  ::nanosleep(&interval, nullptr);
}

long milliseconds_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr long kMillisecondsPerSecond = 1000;
  constexpr long kNanosecondsPerMillisecond = 1'000'000;
  return (now.tv_sec - start.tv_sec) * kMillisecondsPerSecond +
         (now.tv_nsec - start.tv_nsec) / kNanosecondsPerMillisecond;
}

// The decimal number at the front of `text`, or -1.
long leading_number(const char* text, const char* end) {
  long number = -1;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) {
    number = (number < 0 ? 0 : number * 10) + (*text - '0');
  }
  return number;
}

// Whether /proc names this process by the number it knows itself by. Under
// a PID namespace of its own with another namespace's /proc, the numbers
// there are that namespace's, and a kill by them could hit anyone.
bool proc_speaks_of_us(int proc) {
  std::array<char, 32> self{};
  const ssize_t got = ::readlinkat(proc, "self", self.data(), self.size() - 1);
  return got > 0 && leading_number(self.data(), self.data() + got) == static_cast<long>(::getpid());
}

// Sends SIGKILL to each process number in the text that `file` holds,
// numbers separated by blanks. Returns false when it cannot be read.
bool kill_listed(int file) {
  std::array<char, 4096> buffer{};
  long number = -1;
  while (true) {
    const ssize_t got = ::read(file, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    for (ssize_t i = 0; i <= got; ++i) {
      if (i < got && buffer[static_cast<std::size_t>(i)] >= '0' &&
          buffer[static_cast<std::size_t>(i)] <= '9') {
        number = (number < 0 ? 0 : number * 10) + (buffer[static_cast<std::size_t>(i)] - '0');
      } else if (number > 0 && (i < got || got == 0)) {
        ::kill(static_cast<pid_t>(number), SIGKILL);
        number = -1;
      }
    }
    if (got == 0) {
      return true;
    }
  }
}

// Sends SIGKILL to every child of this process that the whole of /proc
// lists (the parent is the fourth field of /proc/<pid>/stat, after the name
// in parentheses), where no children file says it at once.
void kill_children_found_in(int proc) {
  const int listing = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return;
  }
  const auto self = static_cast<long>(::getpid());
  alignas(8) std::array<char, 8192> entries{};
  while (true) {
    const long got = ::syscall(SYS_getdents64, listing, entries.data(), entries.size());
    if (got <= 0) {
      break;
    }
    for (long at = 0; at < got;) {
      const char* entry = entries.data() + at;
      unsigned short length = 0;
      ::memcpy(&length, entry + 16, sizeof length);  // d_reclen, after d_ino and d_off
      const char* name = entry + 19;                 // d_name, after d_type
      at += length;
      const std::size_t digits = ::strlen(name);
      const long pid = leading_number(name, name + digits);
      if (pid <= 0 || name[::strspn(name, "0123456789")] != '\0' || digits > 20) {
        continue;
      }
      std::array<char, 32> path{};
      ::memcpy(path.data(), name, digits);
      ::memcpy(path.data() + digits, "/stat", 6);
      const int file = ::openat(proc, path.data(), O_RDONLY | O_CLOEXEC);
      if (file < 0) {
        continue;
      }
      std::array<char, 512> stat{};
      const ssize_t read = ::read(file, stat.data(), stat.size() - 1);
      ::close(file);
      if (read <= 0) {
        continue;
      }
      const char* end = stat.data() + read;
      const char* closing = nullptr;
      for (const char* c = stat.data(); c < end; ++c) {
        if (*c == ')') {
          closing = c;
        }
      }
      // ") S 1234 ..."
      if (closing != nullptr && closing + 4 < end && leading_number(closing + 4, end) == self) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
  }
  ::close(listing);
}

// Sends SIGKILL to every child of this process: those that its children
// file lists (fast, so that a program forking away is caught up with), or
// those that a walk through /proc finds. Nothing is killed when /proc is
// another PID namespace's. Plain system calls only: nothing may allocate.
void kill_children(int proc) {
  if (proc < 0 || !proc_speaks_of_us(proc)) {
    return;
  }
  std::array<char, 64> path{};
  const auto self = static_cast<unsigned long>(::getpid());
  // "<pid>/task/<pid>/children", written out by hand.
  std::array<char, 24> digits{};
  std::size_t count = 0;
  for (unsigned long left = self; left > 0 || count == 0; left /= 10) {
    digits[count++] = static_cast<char>('0' + left % 10);
  }
  std::size_t at = 0;
  const auto add = [&](const char* text, std::size_t size) {
    ::memcpy(path.data() + at, text, size);
    at += size;
  };
  const auto add_pid = [&] {
    for (std::size_t i = count; i > 0; --i) {
      path[at++] = digits[i - 1];
    }
  };
  add_pid();
  add("/task/", 6);
  add_pid();
  add("/children", 10);  // with its NUL
  const int children = ::openat(proc, path.data(), O_RDONLY | O_CLOEXEC);
  if (children >= 0) {
    const bool listed = kill_listed(children);
    ::close(children);
    if (listed) {
      return;
    }
  }
  kill_children_found_in(proc);
}

// The program's process: its standard streams, its own group, no handler
// and no blocked signal of this process, and no descriptor but its own file
// (kept open only for a script's interpreter) and the report until exec.
[[noreturn]] void become_program(int input, int output, int errors, int program, bool script,
                                 int report, char* const* arguments) {
  ::setpgid(0, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    (void)::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Out of the way of the numbers they are moved to.
  const int moved_report = ::fcntl(report, F_DUPFD_CLOEXEC, 10);
  const int moved_program = ::fcntl(program, F_DUPFD, 10);
  if (moved_report < 0 || moved_program < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
      ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0 ||
      ::dup2(moved_program, kProgramDescriptor) < 0 ||
      ::dup3(moved_report, kReportDescriptor, O_CLOEXEC) < 0) {
    write_report(report, {ReportKind::kExecFailed, errno});
    ::_exit(127);
  }
  ::close_range(kReportDescriptor + 1, ~0U, 0);
  // Should the warden be killed, the program goes too.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!script) {
    (void)::fcntl(kProgramDescriptor, F_SETFD, FD_CLOEXEC);
  }
  ::syscall(SYS_execveat, kProgramDescriptor, "", arguments, environ, AT_EMPTY_PATH);
  write_report(kReportDescriptor, {ReportKind::kExecFailed, errno});
  ::_exit(127);
}

// The warden: a child of this process that starts the program, waits for it
// within the limit and then ends whatever the program started, however it
// left its group or session (fork, setsid, a double fork): as the child
// subreaper, every orphaned descendant becomes its child. It ends them as
// well when this process is gone before the program (killed, or stopped by
// a terminal's signal, which the warden ignores). It reports once, on
// `report`, and ends last.
[[noreturn]] void run_warden(int input, int output, int errors, int program, bool script,
                             int report, char* const* arguments, long limit_ms) {
  // SIGCHLD inherited ignored would have the kernel reap the program
  // unseen; the signals that a terminal or a supervisor sends the whole
  // group would end the warden before its work.
  struct sigaction handling {};
  handling.sa_handler = SIG_DFL;
  (void)::sigaction(SIGCHLD, &handling, nullptr);
  handling.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    (void)::sigaction(signal, &handling, nullptr);
  }
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    write_report(report, {ReportKind::kWardenFailed, errno, 0});
    ::_exit(1);
  }
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  timespec started{};
  ::clock_gettime(CLOCK_MONOTONIC, &started);
  const pid_t child = ::fork();
  if (child < 0) {
    write_report(report, {ReportKind::kWardenFailed, errno, 1});
    ::_exit(1);
  }
  if (child == 0) {
    become_program(input, output, errors, program, script, report, arguments);
  }
  ::close(input);
  ::close(output);
  ::close(errors);
  ::close(program);

  Report outcome{ReportKind::kTimedOut, 0};
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      outcome = {ReportKind::kExited, status};
      break;
    }
    if (milliseconds_since(started) >= limit_ms || ::getppid() != parent) {
      break;
    }
    sleep_a_moment();
  }
  // Whatever is left: the program's group at once, then every child of the
  // warden, which each orphaned descendant becomes, until none is left.
  // Never blocking in the wait: a child that a listing missed is killed in
  // the next round.
  ::kill(-child, SIGKILL);
  // Blind to its children (another namespace's /proc), it gives the group's
  // last members a moment to be reaped and leaves the rest to init.
  const bool can_see = proc >= 0 && proc_speaks_of_us(proc);
  constexpr int kBlindRounds = 200;
  for (int idle_rounds = 0; can_see || idle_rounds < kBlindRounds;) {
    kill_children(proc);
    // Every child that has ended is reaped before the next round, so that
    // a round costs what is still alive, not every zombie again.
    bool reaped_any = false;
    bool none_left = false;
    while (true) {
      int status = 0;
      const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
      if (reaped > 0) {
        reaped_any = true;
        continue;
      }
      none_left = reaped < 0 && errno == ECHILD;
      break;
    }
    if (none_left) {
      break;
    }
    if (!reaped_any) {
      ++idle_rounds;
      const timespec tick{.tv_sec = 0, .tv_nsec = 1'000'000};
      ::nanosleep(&tick, nullptr);
    }
  }
  write_report(report, outcome);
  ::_exit(0);
}

// What the watch saw: the warden's records, the exec failure first when
// there is one, and the start of what the program wrote to standard error.
struct Watched {
  std::vector<Report> reports;
  std::string errors;  // at most kErrorsKept bytes
};

// Enough for the loader's line ("error while loading shared libraries: ...").
constexpr std::size_t kErrorsKept = 512;

// Reads what the program writes, keeping the start of its standard error
// and dropping the rest, until the warden has ended (its report pipe closed)
// or the deadline passes.
Watched watch(int output, int errors, int report, Clock::time_point deadline) {
  Watched watched_so_far;
  std::vector<Report>& reports = watched_so_far.reports;
  std::array<char, 4096> buffer{};
  Report partial{};
  std::size_t partial_bytes = 0;
  bool output_open = true;
  bool errors_open = true;
  bool report_open = true;
  // Once the warden has gone, whatever it could end has ended: output that a
  // process it could not see (another namespace's) keeps open is not waited
  // for.
  while (report_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      break;
    }
    std::array<pollfd, 3> watched{
        pollfd{.fd = output_open ? output : -1, .events = POLLIN, .revents = 0},
        pollfd{.fd = report_open ? report : -1, .events = POLLIN, .revents = 0},
        pollfd{.fd = errors_open ? errors : -1, .events = POLLIN, .revents = 0}};
    const int polled = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      break;
    }
    if (polled <= 0) {
      continue;
    }
    if (watched[0].revents != 0) {
      const ssize_t got = ::read(output, buffer.data(), buffer.size());
      output_open = got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
    }
    if (watched[2].revents != 0) {
      const ssize_t got = ::read(errors, buffer.data(), buffer.size());
      errors_open = got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
      if (got > 0) {
        std::string& kept = watched_so_far.errors;
        kept.append(buffer.data(),
                    std::min(static_cast<std::size_t>(got), kErrorsKept - kept.size()));
      }
    }
    if (watched[1].revents != 0) {
      auto* into = reinterpret_cast<char*>(&partial) + partial_bytes;
      const ssize_t got = ::read(report, into, sizeof partial - partial_bytes);
      if (got > 0) {
        partial_bytes += static_cast<std::size_t>(got);
        if (partial_bytes == sizeof partial) {
          reports.push_back(partial);
          partial_bytes = 0;
        }
      } else {
        report_open = got < 0 && (errno == EINTR || errno == EAGAIN);
      }
    }
  }
  return watched_so_far;
}

// The first line that the program wrote to standard error, as the cause of
// its failure to start; none when it wrote nothing.
UpdateError with_first_error_line(UpdateError failure, std::string_view errors) {
  const std::string_view line = errors.substr(0, errors.find('\n'));
  if (line.empty()) {
    return failure;
  }
  return {failure.message(), UpdateError(fmt::format("it wrote to standard error: {}", line))};
}

// The first bytes of the file behind `program` say whether it is a script.
bool is_script(int program) {
  std::array<char, 2> start{};
  return ::pread(program, start.data(), start.size(), 0) == 2 && start[0] == '#' && start[1] == '!';
}

}  // namespace

UpdateResult<void> check_program_starts(std::string_view subject, int program,
                                        std::string_view program_name, std::string_view argument,
                                        std::chrono::milliseconds limit) {
  // Standard input is an empty pipe rather than /dev/null: a bare root may
  // have no /dev.
  std::array<int, 2> input_ends{};
  std::array<int, 2> output_ends{};
  std::array<int, 2> report_ends{};
  if (::pipe2(input_ends.data(), O_CLOEXEC) != 0) {
    return cannot_check(subject, "a pipe for its input", errno);
  }
  FileDescriptor input_read(input_ends[0]);
  ::close(input_ends[1]);  // nothing is ever written: a read ends at once
  if (::pipe2(output_ends.data(), O_CLOEXEC) != 0) {
    return cannot_check(subject, "a pipe for its output", errno);
  }
  FileDescriptor output_read(output_ends[0]);
  FileDescriptor output_write(output_ends[1]);
  std::array<int, 2> error_ends{};
  if (::pipe2(error_ends.data(), O_CLOEXEC) != 0) {
    return cannot_check(subject, "a pipe for its standard error", errno);
  }
  FileDescriptor errors_read(error_ends[0]);
  FileDescriptor errors_write(error_ends[1]);
  if (::pipe2(report_ends.data(), O_CLOEXEC) != 0) {
    return cannot_check(subject, "a pipe for its report", errno);
  }
  FileDescriptor report_read(report_ends[0]);
  FileDescriptor report_write(report_ends[1]);

  // Made before the fork: the warden may not allocate.
  std::string name(program_name);
  std::string word(argument);
  std::array<char*, 3> arguments = {name.data(), word.data(), nullptr};
  const bool script = is_script(program);
  const long limit_ms = static_cast<long>(limit.count());

  const pid_t warden = ::fork();
  if (warden < 0) {
    return cannot_check(subject, "fork", errno);
  }
  if (warden == 0) {
    run_warden(input_read.get(), output_write.get(), errors_write.get(), program, script,
               report_write.get(), arguments.data(), limit_ms);
  }
  (void)input_read.close();
  (void)output_write.close();
  (void)errors_write.close();
  (void)report_write.close();
  const Watched watched = watch(output_read.get(), errors_read.get(), report_read.get(),
                                Clock::now() + limit + kWardenGrace);
  const std::vector<Report>& reports = watched.reports;
  int warden_status = 0;
  const bool warden_ended = ::waitpid(warden, &warden_status, WNOHANG) == warden;
  if (!warden_ended) {
    ::kill(warden, SIGKILL);  // stuck past its own limit and the grace
    ::waitpid(warden, &warden_status, 0);
  }
  const auto exec_failure = std::find_if(reports.begin(), reports.end(), [](const Report& r) {
    return r.kind == ReportKind::kExecFailed;
  });
  if (exec_failure != reports.end()) {
    return does_not_start(subject,
                          std::error_code(exec_failure->value, std::generic_category()).message());
  }
  if (reports.empty()) {
    return UpdateError(
        fmt::format("Cannot check whether {} starts on this machine: {}", subject,
                    warden_ended && WIFSIGNALED(warden_status)
                        ? fmt::format("the process that watches it was ended by signal {}",
                                      WTERMSIG(warden_status))
                        : std::string("the check did not end in time")));
  }
  const Report& first = reports.front();
  if (first.kind == ReportKind::kWardenFailed) {
    return cannot_check(subject, kWardenSteps[first.step == 1 ? 1 : 0], first.value);
  }
  if (first.kind == ReportKind::kTimedOut) {
    constexpr double kMillisecondsPerSecond = 1000.0;
    return does_not_start(subject,
                          fmt::format("it did not finish within {:g} s",
                                      static_cast<double>(limit.count()) / kMillisecondsPerSecond));
  }
  const int status = first.value;
  if (WIFSIGNALED(status)) {
    return with_first_error_line(
        does_not_start(subject, fmt::format("it was ended by signal {} ({})", WTERMSIG(status),
                                            ::sigabbrev_np(WTERMSIG(status)) != nullptr
                                                ? ::sigabbrev_np(WTERMSIG(status))
                                                : "unknown")),
        watched.errors);
  }
  if (WEXITSTATUS(status) != 0) {
    return with_first_error_line(
        does_not_start(subject, fmt::format("it ended with status {} when run with '{}'",
                                            WEXITSTATUS(status), argument)),
        watched.errors);
  }
  return {};
}

UpdateResult<void> check_program_starts(std::string_view subject,
                                        const std::filesystem::path& program,
                                        std::string_view argument,
                                        std::chrono::milliseconds limit) {
  const FileDescriptor file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return does_not_start(subject, std::error_code(errno, std::generic_category()).message());
  }
  return check_program_starts(subject, file.get(), program.string(), argument, limit);
}

}  // namespace self_update
