// The swap on a real temporary directory, with the file operations able to
// fail one at a time. The running executable itself is swapped only in the
// end-to-end tests, through the probe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Fails the nth rename, or the staging write, with the given error.
class FailingFiles : public SwapFiles {
 public:
  std::optional<int> failing_rename;
  bool failing_write = false;

  std::error_code write_file(const fs::path& path, std::string_view bytes, mode_t mode) override {
    if (failing_write) {
      // Leave a partial file behind, as a full disk would.
      write(path, bytes.substr(0, 1));
      return std::make_error_code(std::errc::no_space_on_device);
    }
    return SwapFiles::write_file(path, bytes, mode);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (failing_rename && ++renames_ == *failing_rename) {
      return std::make_error_code(std::errc::permission_denied);
    }
    return SwapFiles::rename(from, to);
  }

 private:
  int renames_ = 0;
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

  fs::path directory_;
  fs::path executable_;
};

TEST_F(Swap, InstallsTheImageWithTheExecutablesPermissionsAndKeepsABackup) {
  write(directory_ / "program.old", "stale backup");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", executable_, files).ok());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0750));
  EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
}

TEST_F(Swap, FailuresLeaveTheProgramInPlaceAndNoStagingFile) {
  struct Case {
    const char* name;
    std::optional<int> failing_rename;
    bool failing_write;
    std::string message;
    std::vector<std::string> survivors;
  };
  const Case cases[] = {
      {"staging write",
       std::nullopt,
       true,
       "Failed to write new binary to staging path",
       {"program", "program.old"}},
      {"first rename",
       1,
       false,
       "Failed to rename currently running executable to .old",
       {"program"}},  // the stale backup was already deleted
      {"second rename",
       2,
       false,
       "Failed to swap new binary into place, rolled back: Permission denied",
       {"program"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(executable_, "old program");
    write(directory_ / "program.old", "stale backup");
    FailingFiles files;
    files.failing_rename = c.failing_rename;
    files.failing_write = c.failing_write;
    const auto result = swap_into_place("new program", executable_, files);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(read_file(executable_), "old program");
    EXPECT_EQ(entries(), c.survivors);
    fs::remove(directory_ / "program.old");
  }
}

TEST_F(Swap, NamesTheBackupAppWhenTheNameIsNotUtf8) {
  const fs::path odd = directory_ / "prog\xFF";
  write(odd, "old");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new", odd, files).ok());
  EXPECT_EQ(read_file(directory_ / "app.old"), "old");
  EXPECT_EQ(read_file(odd), "new");
}

TEST(ApplyUpdate, RefusesAnImageWhoseDigestDiffers) {
  const std::string digest_of_image =
      "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d";  // sha256("image")
  const auto result = apply_update("imagf", digest_of_image);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Binary swap aborted: SHA-256 digest mismatch. Expected: " + digest_of_image +
                ", Got: 807233bb3409b7cf000c0fbb692b5dcc3586233d3dacfe3fe730c775e24a78f5");

  // Surrounding spaces are never trimmed here.
  const auto spaced = apply_update("image", " " + digest_of_image);
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().message().rfind("Binary swap aborted: SHA-256 digest mismatch.", 0), 0U);
}

}  // namespace
}  // namespace self_update
