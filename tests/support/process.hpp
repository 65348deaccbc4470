// Runs a program as a child process and captures what it prints, for tests
// that check a command's exact bytes and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvantis_test {

struct ProcessOptions {
  // Bytes written to the child's standard input before it is closed.
  std::string input;
  // Keep standard input open (and empty) until the child has exited.
  bool keep_input_open = false;
  // Send standard output to this file instead of capturing it.
  std::optional<std::string> stdout_path;
  // Standard output is closed.
  bool close_stdout = false;
  // Standard output is a pipe whose reader has already gone away.
  bool stdout_reader_gone = false;
  // Standard output is a pipe whose write end is non-blocking, and whose
  // reader starts this long after the child.
  std::optional<std::chrono::milliseconds> nonblocking_stdout_reader_delay;
  // Standard output is a packet socket, so that each write arrives as one
  // entry of ProcessResult::out_writes.
  bool record_stdout_writes = false;
  // Send standard error to this file instead of capturing it.
  std::optional<std::string> stderr_path;
  // "NAME=value" entries that replace or extend the inherited environment.
  std::vector<std::string> environment;
  // The child runs as this user and group (which needs the privilege to
  // change them).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  // Called with the child's process id as soon as it has been started.
  std::function<void(pid_t)> on_start;
  // The child is killed after this long; the result then says timed_out.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct ProcessResult {
  std::string out;
  std::vector<std::string> out_writes;  // with record_stdout_writes: one entry per write
  std::string err;
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the ending signal, or 0
  bool timed_out = false;
};

// Starts argv[0] (a path) with the given arguments and waits for it.
// Throws std::system_error when the child cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Why a test cannot have a namespace of its own of the kind that unshare's
// `flag` names ("--mount", "--net") here, found out by making one: it needs
// root and unshare, and a machine may refuse (a chroot whose root is no
// mount point, an unprivileged container). A mount namespace's tests also
// need mount(8). Empty when it can.
std::string why_no_namespace(const std::string& flag);

// Why strace cannot trace a child here (not installed, or ptrace refused,
// as in a container without the right), found out by tracing /bin/true.
// Empty when it can.
std::string why_no_strace();

}  // namespace corvantis_test
