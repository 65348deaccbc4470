// Rollback on a real directory: what it exchanges, what it refuses, and the
// hold it leaves.
#include "self_update/rollback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "helpers.hpp"
#include "install/binary_swap.hpp"
#include "install/rollback.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::read_file;

class Rollback : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = self_update_test::make_scratch_folder("corvantis-rollback");
    program_ = folder_ / "program";
    write(program_, "new program");
    write(folder_ / "program.old", "old program");
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  [[nodiscard]] RunningExecutable running() const {
    struct stat status {};
    EXPECT_EQ(::stat(program_.c_str(), &status), 0);
    return {.path = program_, .device = status.st_dev, .inode = status.st_ino};
  }

  static RollbackOptions holding(const std::optional<std::string>& version) {
    return {.judge_backup = [version](int,
                                      const fs::path&) -> UpdateResult<std::optional<std::string>> {
      return version;
    }};
  }

  fs::path folder_;
  fs::path program_;
};

TEST_F(Rollback, ExchangesTheProgramAndItsBackupAndHolds) {
  ASSERT_TRUE(roll_back(running(), holding("0.2.0")).ok());
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(read_file(folder_ / "program.old"), "new program");
  EXPECT_EQ(update_hold(program_).value(), "0.2.0");
  // Forward again: the hold ends.
  ASSERT_TRUE(roll_back(running(), holding(std::nullopt)).ok());
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(update_hold(program_).value(), std::nullopt);
  EXPECT_EQ(self_update_test::folder_entries(folder_),
            (std::vector<std::string>{"program", "program.old"}));
}

// Whatever stops a rollback leaves the program, its backup and the hold as
// they were.
TEST_F(Rollback, ChangesNothingWhenItStops) {
  write(folder_ / ".program.hold", "0.1.5\n");
  const auto untouched = [&] {
    EXPECT_EQ(read_file(program_), "new program");
    EXPECT_EQ(read_file(folder_ / "program.old"), "old program");
    EXPECT_EQ(update_hold(program_).value(), "0.1.5");
  };

  // The judge refuses the backup.
  const auto judged = roll_back(
      running(),
      {.judge_backup = [](int, const fs::path&) -> UpdateResult<std::optional<std::string>> {
        return UpdateError("the previous program does not start on this machine: x");
      }});
  ASSERT_FALSE(judged.ok());
  EXPECT_EQ(judged.error().message(), "the previous program does not start on this machine: x");
  untouched();

  // Another update replaced the program (and its backup) while this one
  // waited: going back would undo it.
  const RunningExecutable before = running();
  write(folder_ / "other", "new program");
  fs::rename(folder_ / "other", program_);
  const auto replaced = roll_back(before, holding("0.2.0"));
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), kReplacedMeanwhile);
  untouched();

  // A backup that is a link to a program: the program would then be the
  // link, and whatever it points to later.
  fs::rename(folder_ / "program.old", folder_ / "kept");
  write(folder_ / "elsewhere", "old program");
  fs::create_symlink(folder_ / "elsewhere", folder_ / "program.old");
  const auto linked = roll_back(running(), holding("0.2.0"));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), "Rollback refused: " + (folder_ / "program.old").string() +
                                          " is a symbolic link, not the previous program itself");
  EXPECT_TRUE(fs::is_symlink(folder_ / "program.old"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program_)));
  fs::remove(folder_ / "program.old");
  fs::remove(folder_ / "elsewhere");

  // A backup that is a second name of the program itself (an update killed
  // just after it made the backup), or a copy of it where there are no hard
  // links: nothing to go back to.
  for (const bool second_name : {true, false}) {
    SCOPED_TRACE(second_name ? "a second name" : "a copy");
    if (second_name) {
      fs::create_hard_link(program_, folder_ / "program.old");
    } else {
      fs::copy_file(program_, folder_ / "program.old");
    }
    const auto same = roll_back(running(), holding("0.2.0"));
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(same.error().message(),
              "There is no previous program to go back to: " + (folder_ / "program.old").string() +
                  " is the program itself, or a copy of it");
    fs::remove(folder_ / "program.old");
  }

  // No backup.
  const auto missing = roll_back(running(), holding("0.2.0"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "There is no previous program to go back to: " +
                                           (folder_ / "program.old").string() + " does not exist");
  fs::rename(folder_ / "kept", folder_ / "program.old");
  untouched();
}

// A swap or a rollback killed between its renames may have left the
// previous program alone at a staging name, with no backup: a rollback
// makes it the backup and goes back to it, when it is a build of this
// program (a rollback's own staging file always is). Any other leftover is
// removed.
TEST_F(Rollback, GoesBackToThePreviousProgramThatAKilledSwapLeft) {
  fs::remove(folder_ / "program.old");
  const auto is_program = [](int file) {
    std::array<char, 3> start{};
    return ::pread(file, start.data(), start.size(), 0) == 3 &&
           std::string_view(start.data(), start.size()) == "old";
  };
  struct Case {
    std::string leftover;
    std::string bytes;
    std::function<bool(int)> is_previous_program;
    bool goes_back;
  };
  const Case cases[] = {
      {".update_new_77.tmp", "old program", is_program, true},
      {".update_new_77.tmp", "old program", nullptr, false},
      {".update_new_77.tmp", "half of it", is_program, false},
      {".rollback_78.tmp", "old program", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftover + " " + c.bytes);
    write(folder_ / c.leftover, c.bytes);
    RollbackOptions options = holding("0.2.0");
    options.is_previous_program = c.is_previous_program;
    const auto result = roll_back(running(), options);
    EXPECT_EQ(result.ok(), c.goes_back);
    EXPECT_FALSE(fs::exists(folder_ / c.leftover));
    if (c.goes_back) {
      EXPECT_EQ(read_file(program_), c.bytes);
      EXPECT_EQ(read_file(folder_ / "program.old"), "new program");
      fs::rename(folder_ / "program.old", program_);
      end_update_hold(program_);
    } else {
      EXPECT_EQ(read_file(program_), "new program");
    }
    EXPECT_EQ(self_update_test::folder_entries(folder_), std::vector<std::string>{"program"});
  }
}

// Where the file system cannot exchange two names, the rollback copies the
// program aside first: killed at any step, the program's name holds a
// program, and the next rollback finds the backup (or the copy that stands
// for it) and goes back.
TEST_F(Rollback, WithoutAnExchangeAKillAtAnyStepLeavesAProgramAtItsName) {
  class NoExchange : public SwapFiles {
   public:
    explicit NoExchange(int kill_at) : kill_at_(kill_at) {}
    std::error_code exchange(const fs::path&, const fs::path&) override {
      return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code create_file(const fs::path& path, std::string_view bytes,
                                const struct stat& like, fd_io::FileDescriptor& file) override {
      step();
      return SwapFiles::create_file(path, bytes, like, file);
    }
    std::error_code rename(const fs::path& from, const fs::path& to) override {
      step();
      return SwapFiles::rename(from, to);
    }

   private:
    void step() {
      if (++steps_ == kill_at_) {
        ::_exit(9);
      }
    }
    int kill_at_;
    int steps_ = 0;
  };
  for (int kill_at = 1; kill_at <= 4; ++kill_at) {
    SCOPED_TRACE(kill_at);
    for (const std::string& name : self_update_test::folder_entries(folder_)) {
      fs::remove(folder_ / name);
    }
    write(program_, "new program");
    write(folder_ / "program.old", "old program");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NoExchange files(kill_at);
      (void)roll_back_with(running(), holding(std::nullopt), files);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string program = read_file(program_);
    EXPECT_TRUE(program == "new program" || program == "old program") << program;
    NoExchange files(0);
    ASSERT_TRUE(roll_back_with(running(), holding(std::nullopt), files).ok());
    EXPECT_NE(read_file(program_), program);
    EXPECT_EQ(self_update_test::folder_entries(folder_),
              (std::vector<std::string>{"program", "program.old"}));
  }
}

// A hold that cannot be written stops the rollback before the exchange.
TEST_F(Rollback, AHoldThatCannotBeWrittenStopsItBeforeTheExchange) {
  fs::create_directory(folder_ / ".program.hold");
  const auto result = roll_back(running(), holding("0.2.0"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Failed to record the hold " + (folder_ / ".program.hold").string());
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(read_file(folder_ / "program.old"), "old program");
}

// A hold that is there but cannot be read is not taken for none: neither a
// rollback nor the hold's reader goes on as if nothing held.
TEST_F(Rollback, AHoldThatCannotBeReadIsNoneOfItsOwn) {
  const fs::path hold = folder_ / ".program.hold";
  write(hold, std::string(257, '9'));
  const std::string too_large = "The hold " + hold.string() +
                                " is larger than 256 bytes, so it was not written by a rollback";
  const auto read = update_hold(program_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), too_large);
  const auto held = held_back_from(program_, "0.3.0");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().message(), too_large);

  const auto result = roll_back(running(), holding("0.2.0"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), too_large);
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(read_file(folder_ / "program.old"), "old program");
  EXPECT_EQ(read_file(hold), std::string(257, '9'));

  // The longest that a rollback may have written is a hold.
  write(hold, std::string(256, '9'));
  EXPECT_EQ(update_hold(program_).value(), std::string(256, '9'));
}

// What no rollback can have written is no hold: a name too long for the
// file system, or a file with a second name (another's link to, say, one
// of root's files).
TEST_F(Rollback, WhatNoRollbackWroteIsNoHold) {
  EXPECT_EQ(update_hold(folder_ / std::string(250, 'c')).value(), std::nullopt);
  const fs::path hold = folder_ / ".program.hold";
  write(folder_ / "elsewhere", "9.9.9\n");
  fs::create_hard_link(folder_ / "elsewhere", hold);
  EXPECT_EQ(update_hold(program_).value(), std::nullopt);
  EXPECT_EQ(held_back_from(program_, "0.3.0").value(), std::nullopt);
}

// The hold can be read by every user who runs the program, whatever the
// umask of the one who rolled back.
TEST_F(Rollback, TheHoldIsReadableWhateverTheUmask) {
  const mode_t umask_before = ::umask(077);
  const auto result = roll_back(running(), holding("0.2.0"));
  ::umask(umask_before);
  ASSERT_TRUE(result.ok()) << result.error().message();
  struct stat status {};
  ASSERT_EQ(::stat((folder_ / ".program.hold").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
}

// Once the programs are exchanged the rollback has happened: a directory
// that cannot be flushed then is told, not taken for a failure.
TEST_F(Rollback, ADirectoryThatCannotBeFlushedIsToldNotTakenForAFailure) {
  class Unflushed : public SwapFiles {
   public:
    std::error_code sync_directory(const fs::path& /*directory*/) override {
      return std::make_error_code(std::errc::io_error);
    }
  } files;
  const auto result = roll_back_with(running(), holding("0.2.0"), files);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->unflushed, std::errc::io_error);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(read_file(folder_ / "program.old"), "new program");
  EXPECT_EQ(update_hold(program_).value(), "0.2.0");
  const auto flushed = roll_back(running(), holding(std::nullopt));
  ASSERT_TRUE(flushed.ok()) << flushed.error().message();
  EXPECT_FALSE(flushed->unflushed);
}

// Only a regular file of this user, the program's owner or root holds.
TEST_F(Rollback, AHoldPlantedByAnotherUserIsNoHold) {
  const fs::path hold = folder_ / ".program.hold";
  write(hold, "9.9.9\n");
  EXPECT_EQ(update_hold(program_).value(), "9.9.9");
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of another user needs root";
  }
  ASSERT_EQ(::chown(hold.c_str(), 61010, 61010), 0);
  EXPECT_EQ(update_hold(program_).value(), std::nullopt);
  fs::remove(hold);
  fs::create_symlink(folder_ / "program.old", hold);
  EXPECT_EQ(update_hold(program_).value(), std::nullopt);
}

}  // namespace
}  // namespace self_update
