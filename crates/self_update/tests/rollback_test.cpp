// Rollback on a real directory: what it exchanges, what it refuses, and the
// hold it leaves.
#include "self_update/rollback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "binary_swap.hpp"
#include "helpers.hpp"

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
    return {.judge_backup = [version](const fs::path&) -> UpdateResult<std::optional<std::string>> {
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
  EXPECT_EQ(update_hold(program_), "0.2.0");
  // Forward again: the hold ends.
  ASSERT_TRUE(roll_back(running(), holding(std::nullopt)).ok());
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(update_hold(program_), std::nullopt);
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
    EXPECT_EQ(update_hold(program_), "0.1.5");
  };

  // The judge refuses the backup.
  const auto judged = roll_back(
      running(), {.judge_backup = [](const fs::path&) -> UpdateResult<std::optional<std::string>> {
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
  EXPECT_TRUE(linked.error().message().starts_with(
      "Rollback refused: " + (folder_ / "program.old").string() + " is not a regular file"))
      << linked.error().message();
  EXPECT_TRUE(fs::is_symlink(folder_ / "program.old"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program_)));
  fs::remove(folder_ / "program.old");
  fs::remove(folder_ / "elsewhere");

  // No backup.
  const auto missing = roll_back(running(), holding("0.2.0"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "There is no previous program to go back to: " +
                                           (folder_ / "program.old").string() + " does not exist");
  fs::rename(folder_ / "kept", folder_ / "program.old");
  untouched();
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

// Only a regular file of this user, the program's owner or root holds.
TEST_F(Rollback, AHoldPlantedByAnotherUserIsNoHold) {
  const fs::path hold = folder_ / ".program.hold";
  write(hold, "9.9.9\n");
  EXPECT_EQ(update_hold(program_), "9.9.9");
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of another user needs root";
  }
  ASSERT_EQ(::chown(hold.c_str(), 61010, 61010), 0);
  EXPECT_EQ(update_hold(program_), std::nullopt);
  fs::remove(hold);
  fs::create_symlink(folder_ / "program.old", hold);
  EXPECT_EQ(update_hold(program_), std::nullopt);
}

}  // namespace
}  // namespace self_update
