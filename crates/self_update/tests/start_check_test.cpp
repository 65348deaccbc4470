// The start check of a new program: what ends it well, what does not, and
// what the program is given.
#include "self_update/start_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fd_io/file_descriptor.hpp"
#include "helpers.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class StartCheck : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = self_update_test::make_scratch_folder("corvantis-start"); }
  void TearDown() override { fs::remove_all(folder_); }

  // A shell script named `name` with `body`, executable.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path folder_;
};

TEST_F(StartCheck, PassesOnlyAProgramThatExitsWithZero) {
  const std::string prefix = "the new program does not start on this machine: ";
  const std::string loader =
      "./program: error while loading shared libraries: libcorvantis.so.9: cannot open shared "
      "object file: No such file or directory";
  struct Case {
    std::string name;
    std::string body;
    std::string failure;  // empty: passes
    std::string cause;    // empty: none
  };
  const Case cases[] = {
      {"prints its help", "[ \"$1\" = help ] && echo usage && exit 0\nexit 4\n", "", ""},
      // Standard input is /dev/null: a read ends at once.
      {"reads its input", "read line\nexit $?\n",
       prefix + "it ended with status 1 when run with 'help'", ""},
      {"fails", "exit 3\n", prefix + "it ended with status 3 when run with 'help'", ""},
      {"crashes", "kill -SEGV $$\n", prefix + "it was ended by signal 11 (SEGV)", ""},
      {"prints much", "head -c 3000000 /dev/zero\nexit 0\n", "", ""},
      // What it says on standard error is the first cause of the failure:
      // its first line, not what it printed on standard output before it.
      {"the loader's refusal", "echo usage\necho '" + loader + "' >&2\necho more >&2\nexit 127\n",
       prefix + "it ended with status 127 when run with 'help'",
       "it wrote to standard error: " + loader},
      {"aborts after a line", "echo 'version `GLIBC_2.99'\\'' not found' >&2\nkill -ABRT $$\n",
       prefix + "it was ended by signal 6 (ABRT)",
       "it wrote to standard error: version `GLIBC_2.99' not found"},
      // Only the start of a flood is kept.
      {"floods standard error", "head -c 3000000 /dev/zero | tr '\\0' x >&2\nexit 2\n",
       prefix + "it ended with status 2 when run with 'help'",
       "it wrote to standard error: " + std::string(512, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_program_starts("the new program", script("program", c.body), "help",
                                              milliseconds(20000));
    if (c.failure.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), c.failure);
    const UpdateError* cause = checked.error().cause();
    EXPECT_EQ(cause != nullptr ? cause->message() : "", c.cause);
  }
}

TEST_F(StartCheck, AFileThatCannotRunHereSaysWhy) {
  const fs::path no_interpreter = folder_ / "no-interpreter";
  std::ofstream(no_interpreter) << "#!/nonexistent/interpreter\n";
  fs::permissions(no_interpreter, fs::perms::owner_all);
  const fs::path garbage = folder_ / "garbage";
  std::ofstream(garbage) << std::string(64, '\x7f');
  fs::permissions(garbage, fs::perms::owner_all);
  const std::string prefix = "the new program does not start on this machine: ";
  const auto missing =
      check_program_starts("the new program", no_interpreter, "help", milliseconds(5000));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), prefix + "No such file or directory");
  const auto unknown = check_program_starts("the new program", garbage, "help", milliseconds(5000));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), prefix + "Exec format error");
}

// Whether the process whose id is in `pid_file` has ended by now: it is
// gone, or a zombie waiting for init.
bool has_ended(const fs::path& pid_file) {
  const std::string stat_path = "/proc/" + self_update_test::read_file(pid_file) + "/stat";
  const std::string status = self_update_test::read_file(stat_path);
  return status.empty() || status.find(") Z ") != std::string::npos;
}

// Past the limit the program is killed with everything it started, even a
// child that keeps the output open.
TEST_F(StartCheck, KillsTheWholeGroupWhenTheTimeRunsOut) {
  const fs::path pid_file = folder_ / "child.pid";
  const fs::path program =
      script("hangs", "sleep 300 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  const auto checked = check_program_starts("the new program", program, "help", milliseconds(2000));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(),
            "the new program does not start on this machine: it did not finish within 2 s");
  EXPECT_TRUE(has_ended(pid_file));
}

// Nothing that the program starts outlives the check, however it leaves
// the program's group or session, and the check need not wait for a child
// that keeps the output open once the program itself has ended.
TEST_F(StartCheck, NothingItStartsOutlivesTheCheck) {
  const fs::path pid_file = folder_ / "child.pid";
  const std::string record = " & echo $! > '" + pid_file.string() + "'\n";
  struct Case {
    std::string name;
    std::string body;
    bool passes;
  };
  const Case cases[] = {
      {"a child in a session of its own, the output kept", "setsid sleep 300" + record + "exit 0\n",
       true},
      {"a child in a session of its own, the output closed",
       "setsid sleep 300 >&- 2>&- <&-" + record + "exit 0\n", true},
      {"a double fork", "( sleep 300" + record + ")\nexit 0\n", true},
      {"a child in a group of its own, the program failing",
       "setsid sleep 300 >&- 2>&-" + record + "exit 4\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    const auto started = std::chrono::steady_clock::now();
    const auto checked = check_program_starts("the new program", script("forks", c.body), "help",
                                              milliseconds(20000));
    EXPECT_EQ(checked.ok(), c.passes) << (checked ? "" : checked.error().message());
    // Well before the limit: the program's own end ends the check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    ASSERT_TRUE(fs::exists(pid_file));
    EXPECT_TRUE(has_ended(pid_file)) << self_update_test::read_file(pid_file);
  }
}

// Nor does it outlive the process that checks, killed while it waits: the
// warden ends the program and everything it started.
TEST_F(StartCheck, NothingItStartsOutlivesTheProcessThatChecksWhenThatIsKilled) {
  const fs::path pid_file = folder_ / "child.pid";
  const fs::path program =
      script("hangs", "setsid sleep 300 & echo $! > '" + pid_file.string() + "'\nsleep 300\n");
  const pid_t checker = ::fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    (void)check_program_starts("the new program", program, "help", milliseconds(60000));
    ::_exit(0);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (self_update_test::read_file(pid_file).empty() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(self_update_test::read_file(pid_file).empty());
  ::kill(checker, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(checker, &status, 0), checker);
  while (!has_ended(pid_file) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(has_ended(pid_file)) << self_update_test::read_file(pid_file);
}

// What the check runs is the open file, whatever its name leads to by now.
TEST_F(StartCheck, RunsTheOpenFileNotWhatItsNameLeadsTo) {
  const fs::path program = script("program", "exit 3\n");
  const fd_io::FileDescriptor opened(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(opened.get(), 0);
  fs::rename(script("planted", "exit 0\n"), program);
  const auto checked = check_program_starts("the new program", opened.get(), program.string(),
                                            "help", milliseconds(20000));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(),
            "the new program does not start on this machine: it ended with status 3 when run with "
            "'help'");
}

// The program inherits none of this process's descriptors beyond the three
// standard ones (a script, its own file for its interpreter), whether or not
// they are marked close-on-exec.
TEST_F(StartCheck, InheritsNoDescriptor) {
  // Deliberately without O_CLOEXEC, and above the numbers the check uses.
  const int original = ::open("/dev/null", O_RDONLY);
  const int open_here = ::fcntl(original, F_DUPFD, 200);
  ::close(original);
  ASSERT_GE(open_here, 200);
  const fs::path program =
      script("looks", "[ -e /proc/self/fd/" + std::to_string(open_here) + " ] && exit 9\nexit 0\n");
  const auto checked =
      check_program_starts("the new program", program, "help", milliseconds(20000));
  ::close(open_here);
  EXPECT_TRUE(checked.ok()) << checked.error().message();
}

}  // namespace
}  // namespace self_update
