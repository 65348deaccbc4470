// Which directories keep their files to root and the program's owner.
#include "install/directory_trust.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "helpers.hpp"
#include "install/binary_swap.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

// The fixture builds two levels, top_ and top_/bin, so that a test can loosen the program's own
// directory or the one above it separately.
class DirectoryTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = self_update_test::make_scratch_folder("corvantis-trust");
    folder_ = top_ / "bin";
    fs::create_directory(folder_);
    // Both modes are set outright because the mode of a newly created directory depends on the
    // process's umask, and the cases need a known start of 0755.
    fs::permissions(top_, fs::perms(0755));
    fs::permissions(folder_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(top_); }

  // The refusal for `at` with `mode`, owned by this user.
  [[nodiscard]] static std::string writable_by(const fs::path& at, unsigned mode,
                                               const std::string& who) {
    // The mode is printed as at least four octal digits, so 0777 appears as "0777" and 01777 would
    // appear as "1777".
    return fmt::format(
        "Update refused: {} (owner {}, mode {:04o}) may be written by {}, who could put another "
        "file in place of the one that was checked; take that right away (chmod go-w {}) or set "
        "the sticky bit (chmod +t {}), which lets each user replace only their own files",
        at.string(), self_update_test::own_user_name(), mode, who, at.string(), at.string());
  }

  fs::path top_;
  fs::path folder_;
};

TEST_F(DirectoryTrust, RefusesADirectoryThatOthersMayWriteUnlessItIsSticky) {
  struct Case {
    // A pointer to the fixture's path lets one table name either directory, and the loop uses it
    // to change, check and restore that directory.
    fs::path* changed;
    unsigned mode;
    std::optional<std::string> who;  // nullopt: trusted
  };
  // When both group and others may write, the message names others: 0777 has both write bits and
  // gives "others", while 0775 has only the group's and gives "its group". The sticky bit lifts
  // the refusal in either case, as 01777 and 01770 show.
  Case cases[] = {
      {&folder_, 0755, std::nullopt},
      {&folder_, 0700, std::nullopt},
      {&folder_, 0777, "others"},
      {&folder_, 0757, "others"},
      {&folder_, 0775, "its group"},
      {&folder_, 0770, "its group"},
      {&folder_, 01777, std::nullopt},
      {&folder_, 01770, std::nullopt},
      // A directory above the program's counts as much as its own.
      {&top_, 0777, "others"},
      {&top_, 0775, "its group"},
      {&top_, 01777, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:04o}", c.changed->string(), c.mode));
    fs::permissions(*c.changed, fs::perms(c.mode));
    // The check starts from folder_ even when top_ was changed, so a refusal that names top_
    // proves that the directories above are examined too.
    const UpdateResult<void> trusted = check_directory_trust(folder_, ::geteuid());
    if (!c.who) {
      EXPECT_TRUE(trusted.ok()) << trusted.error().message();
    } else {
      ASSERT_FALSE(trusted.ok());
      EXPECT_EQ(trusted.error().message(), writable_by(*c.changed, c.mode, *c.who));
    }
    // Without this reset a loosened top_ or folder_ would carry over and decide the next case.
    fs::permissions(*c.changed, fs::perms(0755));
  }
}

// A directory of another user than root and the program's owner is
// refused: its owner may rename what is in it at will.
TEST_F(DirectoryTrust, RefusesADirectoryOfAnotherUser) {
  // Giving a directory to another user takes root's rights, so an ordinary run skips the test
  // instead of failing at chown.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a directory of another user needs root";
  }
  // The expected message below spells out both numbers, so a change here must be made there as
  // well.
  constexpr uid_t kOther = 61040;
  constexpr uid_t kOwner = 61041;
  ASSERT_EQ(::chown(folder_.c_str(), kOther, kOther), 0);
  // The mode is still 0755, which passes on its own, so only the ownership can cause this refusal.
  const UpdateResult<void> trusted = check_directory_trust(folder_, kOwner);
  ASSERT_FALSE(trusted.ok());
  EXPECT_EQ(trusted.error().message(),
            fmt::format("Update refused: {} (owner uid 61040, mode 0755) belongs to neither root "
                        "nor the program's owner uid 61041, so its owner could put another file "
                        "in place of the one that was checked; give it to one of them (chown "
                        "root {})",
                        folder_.string(), folder_.string()));
  // The program's owner and root are trusted.
  EXPECT_TRUE(check_directory_trust(folder_, kOther).ok());
  // The same kOwner that was refused above is accepted once root owns the directory.
  ASSERT_EQ(::chown(folder_.c_str(), 0, 0), 0);
  EXPECT_TRUE(check_directory_trust(folder_, kOwner).ok());
}

// The swap and the check before the download refuse such a directory,
// before anything is written.
TEST_F(DirectoryTrust, TheSwapRefusesSuchADirectory) {
  const fs::path program = folder_ / "program";
  std::ofstream(program) << "old program";
  struct stat status {};
  ASSERT_EQ(::stat(program.c_str(), &status), 0);
  const RunningExecutable executable{
      .path = program, .device = status.st_dev, .inode = status.st_ino};
  // Loosening the directory leaves the program's device and inode as they were, so the refusal
  // cannot come from a changed executable.
  fs::permissions(folder_, fs::perms(0777));
  const std::string refused = writable_by(folder_, 0777, "others");
  // The early check and the swap itself must give the same message, so a caller hears the same
  // reason at either point.
  EXPECT_EQ(check_swap_possible(executable).error().message(), refused);
  SwapFiles files;
  const auto swapped = swap_into_place("new program", executable, files);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().message(), refused);
  EXPECT_EQ(self_update_test::read_file(program), "old program");
  // The listing would reveal a staged or backup file, so it shows that the swap was refused before
  // it created one.
  EXPECT_EQ(self_update_test::folder_entries(folder_), std::vector<std::string>{"program"});
}

}  // namespace
}  // namespace self_update
