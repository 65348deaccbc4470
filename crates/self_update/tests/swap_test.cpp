// The swap on a real temporary directory, with the file operations able to
// fail one at a time. The running executable itself is swapped only in the
// end-to-end tests, through copies of the probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "binary_swap.hpp"
#include "helpers.hpp"
#include "self_update/updater.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::read_file;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

RunningExecutable identity_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {.path = path, .device = status.st_dev, .inode = status.st_ino};
}

// Fails the named operations with the given errors; "rename#2" names the
// second rename only. Every operation also checks that a program stands at
// the executable's path once it is done, unless the step may leave none.
class FailingFiles : public SwapFiles {
 public:
  explicit FailingFiles(fs::path executable) : executable_(std::move(executable)) {}

  std::map<std::string, std::errc> failing;
  bool program_always_present = true;

  std::error_code create_file(const fs::path& path, std::string_view bytes,
                              const struct stat& like) override {
    if (const auto error = failure("create")) {
      // Leave a partial file behind, as a full disk would.
      write(path, bytes.substr(0, 1));
      return error;
    }
    return checked(SwapFiles::create_file(path, bytes, like));
  }
  std::error_code link(const fs::path& from, const fs::path& to) override {
    return checked(failure("link") ? failure("link") : SwapFiles::link(from, to));
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    ++renames_;
    const auto error =
        failure("rename") ? failure("rename") : failure("rename#" + std::to_string(renames_));
    return checked(error ? error : SwapFiles::rename(from, to));
  }
  std::error_code exchange(const fs::path& first, const fs::path& second) override {
    ++exchanges_;
    const auto error = failure("exchange") ? failure("exchange")
                                           : failure("exchange#" + std::to_string(exchanges_));
    return checked(error ? error : SwapFiles::exchange(first, second));
  }

 private:
  std::error_code failure(const std::string& operation) const {
    const auto found = failing.find(operation);
    return found == failing.end() ? std::error_code() : std::make_error_code(found->second);
  }
  std::error_code checked(std::error_code error) const {
    if (program_always_present) {
      EXPECT_TRUE(fs::exists(executable_)) << "no program at its path";
    }
    return error;
  }

  fs::path executable_;
  int renames_ = 0;
  int exchanges_ = 0;
};

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = self_update_test::make_scratch_folder("corvantis-swap");
    executable_ = directory_ / "program";
    write(executable_, "old program");
    fs::permissions(executable_, fs::perms(0750));
  }
  void TearDown() override { fs::remove_all(directory_); }

  [[nodiscard]] std::vector<std::string> entries() const {
    return self_update_test::folder_entries(directory_);
  }
  [[nodiscard]] fs::path staging() const {
    return directory_ / (".update_new_" + std::to_string(::getpid()) + ".tmp");
  }

  fs::path directory_;
  fs::path executable_;
};

TEST_F(Swap, InstallsTheImageWithTheExecutablesPermissionsAndKeepsABackup) {
  write(directory_ / "program.old", "stale backup");
  FailingFiles files(executable_);
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0750));
  EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
}

// Each way of installing, and each step of it failing. The hard link is
// tried first; a file system without one ("operation not permitted") has
// the exchange tried next, and without that ("invalid argument") two renames.
TEST_F(Swap, EachWayAndEachFailingStepLeavesAProgramAndNoStagingFile) {
  using Failing = std::map<std::string, std::errc>;
  const auto unsupported_link = std::errc::operation_not_permitted;
  const auto unsupported_exchange = std::errc::invalid_argument;
  const auto denied = std::errc::permission_denied;
  const std::string first = "Failed to rename currently running executable to .old";
  const std::string last = "Failed to swap new binary into place, rolled back: Permission denied";
  struct Case {
    const char* name;
    Failing failing;
    std::string message;  // empty: success
    std::vector<std::string> survivors;
    bool program_always_present = true;
  };
  const Case cases[] = {
      {"link", {}, "", {"program", "program.old"}},
      {"exchange", {{"link", unsupported_link}}, "", {"program", "program.old"}},
      {"two renames",
       {{"link", unsupported_link}, {"exchange", unsupported_exchange}},
       "",
       {"program", "program.old"},
       false},
      {"staging write",
       {{"create", std::errc::no_space_on_device}},
       "Failed to write new binary to staging path",
       {"program", "program.old"}},  // the stale backup is deleted only later
      {"link denied", {{"link", denied}}, first, {"program"}},
      {"rename after the link", {{"rename", denied}}, last, {"program"}},
      {"exchange denied", {{"link", unsupported_link}, {"exchange", denied}}, first, {"program"}},
      {"rename after the exchange",
       {{"link", unsupported_link}, {"rename", denied}},
       last,
       {"program"}},
      {"first of two renames",
       {{"link", unsupported_link}, {"exchange", unsupported_exchange}, {"rename#1", denied}},
       first,
       {"program"}},
      {"second of two renames",
       {{"link", unsupported_link}, {"exchange", unsupported_exchange}, {"rename#2", denied}},
       last,
       {"program"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(executable_, "old program");
    write(directory_ / "program.old", "stale backup");
    FailingFiles files(executable_);
    files.failing = c.failing;
    files.program_always_present = c.program_always_present;
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    EXPECT_EQ(entries(), c.survivors);
    if (c.message.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(read_file(executable_), "new program");
      EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.message);
      ASSERT_NE(result.error().cause(), nullptr);
      EXPECT_EQ(read_file(executable_), "old program");
    }
    fs::remove(directory_ / "program.old");
  }
}

// When the final step and the way back both fail, the previous program is
// never deleted, and the failure says where it is.
TEST_F(Swap, APreviousProgramThatCannotBePutBackIsKeptAndNamed) {
  using Failing = std::map<std::string, std::errc>;
  const auto denied = std::errc::permission_denied;
  const std::string staging_name = staging().filename().string();
  struct Case {
    const char* name;
    Failing failing;
    fs::path previous;  // where the previous program is left
    std::vector<std::string> survivors;
    std::string program;  // what stands at the executable's path, if anything
  };
  const Case cases[] = {
      {"exchange, then rename and exchange back",
       {{"link", std::errc::operation_not_permitted}, {"rename", denied}, {"exchange#2", denied}},
       staging(),
       {staging_name, "program"},
       "new program"},
      {"two renames, then the rename back",
       {{"link", std::errc::operation_not_permitted},
        {"exchange", std::errc::invalid_argument},
        {"rename#2", denied},
        {"rename#3", denied}},
       directory_ / "program.old",
       {"program.old"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(executable_, "old program");
    FailingFiles files(executable_);
    files.failing = c.failing;
    files.program_always_present = false;
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "Failed to swap new binary into place, not rolled back: the previous program is at " +
                  c.previous.string() + ": Permission denied");
    EXPECT_EQ(entries(), c.survivors);
    EXPECT_EQ(read_file(c.previous), "old program");
    if (!c.program.empty()) {
      EXPECT_EQ(read_file(executable_), c.program);
    }
    for (const std::string& name : entries()) {
      fs::remove(directory_ / name);
    }
  }
}

TEST_F(Swap, NamesTheBackupAppWhenTheNameIsNotUtf8) {
  const fs::path odd = directory_ / "prog\xFF";
  write(odd, "old");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new", identity_of(odd), files).ok());
  EXPECT_EQ(read_file(directory_ / "app.old"), "old");
  EXPECT_EQ(read_file(odd), "new");
}

// An update installed by another process while this one downloaded: its
// backup holds the original, which this swap must not push aside.
TEST_F(Swap, ChangesNothingWhenTheExecutableWasReplacedMeanwhile) {
  const RunningExecutable started_from = identity_of(executable_);
  write(directory_ / "other", "other update");
  fs::rename(executable_, directory_ / "program.old");
  fs::rename(directory_ / "other", executable_);

  SwapFiles files;
  const auto result = swap_into_place("new program", started_from, files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), kReplacedMeanwhile);
  EXPECT_EQ(read_file(executable_), "other update");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
}

// Whatever stands at the staging name is removed, never written through or
// followed: a planted link's target keeps its bytes and mode.
TEST_F(Swap, NeverWritesThroughWhatStandsAtTheStagingName) {
  const fs::path victim = directory_ / "victim";
  write(victim, "precious");
  fs::permissions(victim, fs::perms(0600));
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "symbolic link" : "regular file");
    write(executable_, "old program");
    if (as_link) {
      fs::create_symlink(victim, staging());
    } else {
      write(staging(), "planted");
    }
    SwapFiles files;
    ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
    EXPECT_EQ(read_file(executable_), "new program");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
    EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old", "victim"}));
  }
}

// A name taken again between the removal and the creation: the swap fails
// and the other file stays as it was.
TEST_F(Swap, LeavesAStagingNameTakenByAnotherAlone) {
  class Racing : public SwapFiles {
   public:
    explicit Racing(fs::path victim) : victim_(std::move(victim)) {}
    void remove(const fs::path& path) override {
      SwapFiles::remove(path);
      if (path.filename().string().starts_with(".update_new_")) {
        fs::create_symlink(victim_, path);
      }
    }

   private:
    fs::path victim_;
  };
  const fs::path victim = directory_ / "victim";
  write(victim, "precious");
  Racing files(victim);
  const auto result = swap_into_place("new program", identity_of(executable_), files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(staging()));
  EXPECT_EQ(read_file(executable_), "old program");
}

// Anyone who may read the directory may hold its lock: the swap waits a
// bounded time, then fails and changes nothing.
TEST_F(Swap, WaitsForTheDirectoryLockOnlySoLong) {
  const int holder = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  SwapFiles files;
  const auto result = swap_into_place("new program", identity_of(executable_), files,
                                      std::chrono::milliseconds(100));
  ::close(holder);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(executable_), "old program");
  EXPECT_EQ(entries(), std::vector<std::string>{"program"});

  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files,
                              std::chrono::milliseconds(100))
                  .ok());
}

TEST_F(Swap, KeepsTheExecutablesOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only a privileged process can give a file away";
  }
  constexpr uid_t kOwner = 61000;
  constexpr gid_t kGroup = 61001;
  ASSERT_EQ(::chown(executable_.c_str(), kOwner, kGroup), 0);
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  struct stat status {};
  ASSERT_EQ(::stat(executable_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOwner);
  EXPECT_EQ(status.st_gid, kGroup);
  EXPECT_EQ(status.st_mode & 07777U, 0750U);
}

// The digest is checked again before the swap. The updater here names a
// scratch copy, so that a broken check would swap the copy, never this test
// program.
TEST_F(Swap, ApplyUpdateRefusesAnImageWhoseDigestDiffers) {
  async_runtime::Runtime runtime(1);
  auto updater = new_updater("0.1.0", HttpClient::create(std::nullopt), runtime, {});
  updater->executable = identity_of(executable_);
  const std::string digest_of_image =
      "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d";  // sha256("image")
  const auto result = apply_update(*updater, "imagf", digest_of_image);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Binary swap aborted: SHA-256 digest mismatch. Expected: " + digest_of_image +
                ", Got: 807233bb3409b7cf000c0fbb692b5dcc3586233d3dacfe3fe730c775e24a78f5");

  // Surrounding spaces are never trimmed here.
  const auto spaced = apply_update(*updater, "image", " " + digest_of_image);
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().message().rfind("Binary swap aborted: SHA-256 digest mismatch.", 0), 0U);
  EXPECT_EQ(read_file(executable_), "old program");
  EXPECT_EQ(entries(), std::vector<std::string>{"program"});
}

}  // namespace
}  // namespace self_update
