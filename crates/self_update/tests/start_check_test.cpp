// The start check of a new program: what ends it well, what does not, and
// what the program is given.
#include "self_update/start_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  struct Case {
    std::string name;
    std::string body;
    std::string failure;  // empty: passes
  };
  const Case cases[] = {
      {"prints its help", "[ \"$1\" = help ] && echo usage && exit 0\nexit 4\n", ""},
      // Standard input is /dev/null: a read ends at once.
      {"reads its input", "read line\nexit $?\n",
       prefix + "it ended with status 1 when run with 'help'"},
      {"fails", "exit 3\n", prefix + "it ended with status 3 when run with 'help'"},
      {"crashes", "kill -SEGV $$\n", prefix + "it was ended by signal 11 (SEGV)"},
      {"prints much", "head -c 3000000 /dev/zero\nexit 0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_program_starts("the new program", script("program", c.body), "help",
                                              milliseconds(20000));
    if (c.failure.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.failure);
    }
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
  const pid_t child = std::stoi(self_update_test::read_file(pid_file));
  // The grandchild was killed with the group: it goes, or stays a zombie of
  // init for a moment. The signal is on its way once the check returns.
  const std::string stat_path = "/proc/" + std::to_string(child) + "/stat";
  const auto gone = [&] {
    const std::string status = self_update_test::read_file(stat_path);
    return status.empty() || status.find(") Z ") != std::string::npos;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone()) << self_update_test::read_file(stat_path);
}

// The program inherits none of this process's descriptors beyond the three
// standard ones, whether or not they are marked close-on-exec.
TEST_F(StartCheck, InheritsNoDescriptor) {
  const int open_here = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(open_here, 3);
  const fs::path program =
      script("looks", "[ -e /proc/self/fd/" + std::to_string(open_here) + " ] && exit 9\nexit 0\n");
  const auto checked =
      check_program_starts("the new program", program, "help", milliseconds(20000));
  ::close(open_here);
  EXPECT_TRUE(checked.ok()) << checked.error().message();
}

}  // namespace
}  // namespace self_update
