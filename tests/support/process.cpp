/*
 * Runs a child by fork and execve with its standard streams on pipes, a packet socket or files,
 * collects its output with poll until both streams end or time runs out, then reaps it. The
 * argument and environment arrays are built before the fork, which leaves the child little but
 * system calls to make before execve. The two probes at the end use the same runner to try unshare
 * and strace for real.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace corvantis_test {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  // Reads errno, so it must come straight after the failed call, before another call can overwrite
  // it.
  throw std::system_error(errno, std::generic_category(), what);
}

// A pipe, or a packet socket pair that keeps the boundaries of writes.
struct Pipe {
  // -1 marks an end as closed. The close functions can then be repeated, and the destructor never
  // closes a number that has since been given to another file.
  std::array<int, 2> ends{-1, -1};
  explicit Pipe(bool packets = false) {
    // Close-on-exec drops the child's spare copies at execve. Otherwise the child would hold the
    // write end of its own standard input and never see it end.
    if (packets ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0
                : ::pipe2(ends.data(), O_CLOEXEC) != 0) {
      throw_errno("pipe");
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (ends[0] >= 0) {
      ::close(ends[0]);
      ends[0] = -1;
    }
  }
  void close_write() {
    if (ends[1] >= 0) {
      ::close(ends[1]);
      ends[1] = -1;
    }
  }
};

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is how execve finds the end.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Pipe input;
  Pipe output(options.record_stdout_writes);
  Pipe error;

  std::vector<std::string> arguments = argv;
  // The inherited environment, with the options' entries replacing those of
  // the same name.
  std::vector<std::string> environment = options.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    // The name keeps its "=", so a given "HOME=/x" replaces "HOME=/root" but leaves "HOMEPAGE=y"
    // alone.
    const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    const bool overridden = std::any_of(
        options.environment.begin(), options.environment.end(),
        [name](const std::string& given) { return std::string_view(given).starts_with(name); });
    if (!overridden) {
      environment.emplace_back(inherited);
    }
  }
  std::vector<char*> c_arguments = c_strings(arguments);
  std::vector<char*> c_environment = c_strings(environment);

  // Closed before the fork, so that neither process holds a reader when the child first writes.
  if (options.stdout_reader_gone) {
    output.close_read();
  }
  // The flag belongs to the open pipe end, not to the descriptor number, so the child's duplicate
  // is non-blocking too.
  if (options.nonblocking_stdout_reader_delay &&
      ::fcntl(output.ends[1], F_SETFL, O_NONBLOCK) != 0) {
    throw_errno("fcntl");
  }

  const pid_t child = ::fork();
  if (child < 0) {
    throw_errno("fork");
  }
  if (child == 0) {
    // The stream goes to the named file, or else to the pipe's end.
    const auto redirect = [](int stream, const std::optional<std::string>& path, int pipe_end) {
      const int target =
          path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : pipe_end;
      // The duplicate made by dup2 lacks close-on-exec and so survives execve. Failure leaves
      // through _exit, which skips the exit handlers and buffered output copied from the parent.
      if (target < 0 || ::dup2(target, stream) < 0) {
        ::_exit(127);
      }
    };
    ::dup2(input.ends[0], STDIN_FILENO);
    if (options.close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      redirect(STDOUT_FILENO, options.stdout_path, output.ends[1]);
    }
    redirect(STDERR_FILENO, options.stderr_path, error.ends[1]);
    ::signal(SIGPIPE, SIG_DFL);
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    // Status 126 tells this failure from the 127 of a failed redirect or execve.
    if ((options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0)) ||
        (options.user && ::setuid(*options.user) != 0)) {
      ::_exit(126);
    }
    ::execve(c_arguments[0], c_arguments.data(), c_environment.data());
    ::_exit(127);
  }

  if (options.on_start) {
    options.on_start(child);
  }
  // The parent must drop its write ends, or the reads below would never reach end of file, even
  // after the child exits.
  input.close_read();
  output.close_write();
  error.close_write();
  if (!options.input.empty()) {
    // Test inputs are small enough for the pipe buffer.
    (void)!::write(input.ends[1], options.input.data(), options.input.size());
  }
  if (!options.keep_input_open) {
    input.close_write();
  }

  // The deadline is set after this sleep, so the delay does not use up the timeout.
  if (options.nonblocking_stdout_reader_delay) {
    std::this_thread::sleep_for(*options.nonblocking_stdout_reader_delay);
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::array<pollfd, 2> watched{{{output.ends[0], POLLIN, 0}, {error.ends[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  // A reader that is already gone has descriptor -1, which poll skips, so only standard error is
  // left to wait for.
  int open_streams = options.stdout_reader_gone ? 1 : 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Leaving the loop still leads to waitpid, so the killed child is reaped. Output captured so
      // far is kept.
      result.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      throw_errno("poll");
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // A hang-up may arrive without POLLIN; the read is still needed, as its zero result is what
      // retires the stream.
      if (watched[i].fd < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      std::array<char, 65536> chunk{};
      // From a packet socket, each read takes exactly one write.
      const ssize_t got = ::read(watched[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
        if (i == 0 && options.record_stdout_writes) {
          result.out_writes.emplace_back(chunk.data(), static_cast<std::size_t>(got));
        }
      } else {
        watched[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw_errno("waitpid");
    }
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string why_no_namespace(const std::string& flag) {
  if (::geteuid() != 0) {
    return "a namespace of the test's own needs root";
  }
  if (::access("/usr/bin/unshare", X_OK) != 0) {
    return "unshare is not installed";
  }
  if (flag == "--mount" && ::access("/bin/mount", X_OK) != 0) {
    return "mount is not installed";
  }
  const ProcessResult tried = run_process({"/usr/bin/unshare", flag, "/bin/true"});
  if (tried.exit_status != 0) {
    std::string reason = tried.err;
    // Trailing line feeds go, so that the reason ends its sentence cleanly.
    while (!reason.empty() && reason.back() == '\n') {
      reason.pop_back();
    }
    return "this machine makes no namespace of the kind " + flag + ": " + reason;
  }
  return {};
}

std::string why_no_strace() {
  if (::access("/usr/bin/strace", X_OK) != 0) {
    return "strace is not installed";
  }
  // The trace itself goes to /dev/null, which leaves standard error for strace's own complaint.
  const ProcessResult tried = run_process({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"});
  if (tried.exit_status != 0) {
    return "strace cannot trace here: " + tried.err;
  }
  return {};
}

}  // namespace corvantis_test
