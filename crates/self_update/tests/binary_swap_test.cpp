// The swap on a real temporary directory, with the file operations able to
// fail one at a time. The running executable itself is swapped only in the
// end-to-end tests, through copies of the probe.
#include "install/binary_swap.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "async_runtime/runtime.hpp"
#include "helpers.hpp"
#include "install/update_lock.hpp"
#include "self_update/rollback.hpp"
#include "self_update/start_check.hpp"
#include "self_update/updater.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::read_file;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

using self_update_test::own_user_name;

RunningExecutable identity_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {.path = path, .device = status.st_dev, .inode = status.st_ino};
}

// Fails the named operations with the given errors; "rename#2" names the
// second rename only. Every operation also checks that a program stands at
// the executable's path once it is done, and is recorded in `done` by its
// name.
class FailingFiles : public SwapFiles {
 public:
  explicit FailingFiles(fs::path executable) : executable_(std::move(executable)) {}

  std::map<std::string, std::errc> failing;
  std::vector<std::string> done;

  // Called once a file is created, before it is checked or renamed: a
  // racing user, say.
  std::function<void(const fs::path& created)> after_create;

  std::error_code create_file(const fs::path& path, std::string_view bytes, const struct stat& like,
                              fd_io::FileDescriptor& file) override {
    ++creates_;
    done.emplace_back("create");
    if (const auto error =
            failure("create") ? failure("create") : failure("create#" + std::to_string(creates_))) {
      // Leave a partial file behind, as a full disk would.
      write(path, bytes.substr(0, 1));
      return error;
    }
    const std::error_code error = SwapFiles::create_file(path, bytes, like, file);
    if (!error && after_create) {
      after_create(path);
    }
    return checked(error);
  }
  std::error_code flush(int descriptor) override {
    done.emplace_back("flush");
    return failure("flush") ? failure("flush") : SwapFiles::flush(descriptor);
  }
  std::error_code set_capability(int descriptor, std::string_view capability) override {
    done.emplace_back("set_capability");
    return failure("set_capability") ? failure("set_capability")
                                     : SwapFiles::set_capability(descriptor, capability);
  }
  std::error_code link(const fs::path& from, const fs::path& to) override {
    done.emplace_back("link");
    return checked(failure("link") ? failure("link") : SwapFiles::link(from, to));
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    done.emplace_back("rename");
    ++renames_;
    const auto error =
        failure("rename") ? failure("rename") : failure("rename#" + std::to_string(renames_));
    return checked(error ? error : SwapFiles::rename(from, to));
  }
  // Not in `done`: it changes no name.
  std::error_code sync_directory(const fs::path& directory) override {
    return failure("sync_directory") ? failure("sync_directory")
                                     : SwapFiles::sync_directory(directory);
  }

 private:
  std::error_code failure(const std::string& operation) const {
    const auto found = failing.find(operation);
    return found == failing.end() ? std::error_code() : std::make_error_code(found->second);
  }
  std::error_code checked(std::error_code error) const {
    EXPECT_TRUE(fs::exists(executable_)) << "no program at its path";
    return error;
  }

  fs::path executable_;
  int creates_ = 0;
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
  // The image reaches the disk before any name changes; the new backup
  // takes the old one's name before the new program takes the program's.
  EXPECT_EQ(files.done, (std::vector<std::string>{"create", "flush", "link", "rename", "rename"}));
}

// Each way of installing, and each step of it failing, with a program at
// the executable's path throughout. The backup is made under a name of its
// own, a hard link or, on a file system without one ("operation not
// permitted"), a copy, and renamed over the old backup; then the new file
// is renamed over the program.
TEST_F(Swap, EachWayAndEachFailingStepLeavesAProgramAndNoStagingFile) {
  using Failing = std::map<std::string, std::errc>;
  const auto unsupported_link = std::errc::operation_not_permitted;
  const auto denied = std::errc::permission_denied;
  const std::string first = "Failed to rename currently running executable to .old";
  const std::string last = "Failed to swap new binary into place, rolled back: Permission denied";
  struct Case {
    const char* name;
    Failing failing;
    std::string message;  // empty: success
    std::vector<std::string> survivors;
    std::vector<std::string> done;  // empty: not compared
  };
  const Case cases[] = {
      {"link", {}, "", {"program", "program.old"}, {"create", "flush", "link", "rename", "rename"}},
      {"copy",
       {{"link", unsupported_link}},
       "",
       {"program", "program.old"},
       {"create", "flush", "link", "create", "flush", "rename", "rename"}},
      {"staging write",
       {{"create", std::errc::no_space_on_device}},
       "Failed to write new binary to staging path",
       {"program", "program.old"}},  // the stale backup is deleted only later
      {"staging flush",
       {{"flush", std::errc::io_error}},
       "Failed to write new binary to staging path",
       {"program", "program.old"}},
      // The old backup stays until the new one takes its name.
      {"link denied", {{"link", denied}}, first, {"program", "program.old"}},
      {"the link's rename", {{"rename#1", denied}}, first, {"program", "program.old"}},
      {"rename after the link", {{"rename#2", denied}}, last, {"program"}},
      {"the copy's write",
       {{"link", unsupported_link}, {"create#2", std::errc::no_space_on_device}},
       first,
       {"program", "program.old"}},
      {"the copy's rename",
       {{"link", unsupported_link}, {"rename#1", denied}},
       first,
       {"program", "program.old"}},
      {"rename after the copy",
       {{"link", unsupported_link}, {"rename#2", denied}},
       last,
       {"program"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(executable_, "old program");
    write(directory_ / "program.old", "stale backup");
    FailingFiles files(executable_);
    files.failing = c.failing;
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    EXPECT_EQ(entries(), c.survivors);
    if (!c.done.empty()) {
      EXPECT_EQ(files.done, c.done);
    }
    if (c.message.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(read_file(executable_), "new program");
      EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
      EXPECT_EQ(fs::status(directory_ / "program.old").permissions(), fs::perms(0750));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.message);
      ASSERT_NE(result.error().cause(), nullptr);
      EXPECT_EQ(read_file(executable_), "old program");
    }
    fs::remove(directory_ / "program.old");
  }
}

// Where the file system has no hard links, a swap killed at any step leaves
// a program at the executable's path, and the next swap or rollback keeps
// what may be the only copy of the previous program: here each of the
// swap's file operations in turn ends a child process at once, as SIGKILL
// would.
TEST_F(Swap, AKillAtAnyStepWithoutHardLinksLeavesAProgramAtItsName) {
  for (int kill_at = 1; kill_at <= 6; ++kill_at) {
    SCOPED_TRACE(kill_at);
    for (const std::string& name : entries()) {
      fs::remove_all(directory_ / name);
    }
    write(executable_, "old program");
    fs::permissions(executable_, fs::perms(0750));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      class KilledFiles : public SwapFiles {
       public:
        explicit KilledFiles(int at) : at_(at) {}
        std::error_code create_file(const fs::path& path, std::string_view bytes,
                                    const struct stat& like, fd_io::FileDescriptor& file) override {
          step();
          return SwapFiles::create_file(path, bytes, like, file);
        }
        std::error_code link(const fs::path&, const fs::path&) override {
          step();
          return std::make_error_code(std::errc::operation_not_permitted);
        }
        std::error_code rename(const fs::path& from, const fs::path& to) override {
          step();
          return SwapFiles::rename(from, to);
        }
        std::error_code sync_directory(const fs::path& directory) override {
          step();
          return SwapFiles::sync_directory(directory);
        }

       private:
        void step() {
          if (++steps_ == at_) {
            ::_exit(9);
          }
        }
        int at_;
        int steps_ = 0;
      } files(kill_at);
      (void)swap_into_place("new program", identity_of(executable_), files);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string program = read_file(executable_);
    EXPECT_TRUE(program == "old program" || program == "new program") << program;
    // The next swap ends with the program it replaced as the backup.
    FailingFiles next(executable_);
    next.failing = {{"link", std::errc::operation_not_permitted}};
    ASSERT_TRUE(swap_into_place("newer program", identity_of(executable_), next).ok());
    EXPECT_EQ(read_file(executable_), "newer program");
    EXPECT_EQ(read_file(directory_ / "program.old"), program);
    EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
  }
}

// A directory that cannot be flushed once the new program is in place does
// not make the swap a failure, which would say that nothing changed: the
// swap says so beside its success.
TEST_F(Swap, ADirectoryThatCannotBeFlushedIsToldNotTakenForAFailure) {
  FailingFiles files(executable_);
  files.failing = {{"sync_directory", std::errc::io_error}};
  const auto swapped = swap_into_place("new program", identity_of(executable_), files);
  ASSERT_TRUE(swapped.ok()) << swapped.error().message();
  EXPECT_EQ(swapped->way, Swapped::Way::kNow);
  EXPECT_EQ(swapped->unflushed, std::errc::io_error);
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(not_flushed_line(executable_, swapped->unflushed),
            "[OTA UPDATER] Warning: " + directory_.string() +
                " could not be flushed to disk (Input/output error); after a crash before the "
                "system writes it, the previous program may be back at " +
                executable_.string());

  FailingFiles flushed(executable_);
  const auto again = swap_into_place("newer program", identity_of(executable_), flushed);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again->unflushed);
}

// The start check runs the file that was written, through its open
// descriptor: a file renamed over the staging name meanwhile (as another
// user could in a directory that the swap would refuse) is not what runs.
TEST_F(Swap, TheStagedFileIsCheckedAsTheVeryFileThatWasWritten) {
  FailingFiles files(executable_);
  files.after_create = [&](const fs::path& created) {
    write(directory_ / "planted", "#!/bin/sh\nexit 0\n");
    fs::permissions(directory_ / "planted", fs::perms(0755));
    fs::rename(directory_ / "planted", created);
  };
  SwapOptions options;
  options.check_staged = [](int staged, const fs::path& name) {
    return check_program_starts("the new program", staged, name.string(), "help",
                                std::chrono::seconds(20));
  };
  const auto result =
      swap_into_place("#!/bin/sh\nexit 3\n", identity_of(executable_), files, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "the new program does not start on this machine: it ended with status 3 when run "
            "with 'help'");
  EXPECT_EQ(read_file(executable_), "old program");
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

// Renamed or deleted while it ran: the swap says so, rather than blaming
// another update, and puts nothing at the old name.
TEST_F(Swap, SaysSoWhenTheExecutableWasRenamedOrDeleted) {
  const RunningExecutable started_from = identity_of(executable_);
  fs::rename(executable_, directory_ / "renamed");
  SwapFiles files;
  const auto result = swap_into_place("new program", started_from, files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), kGoneMeanwhile);
  EXPECT_EQ(entries(), std::vector<std::string>{"renamed"});
}

// cap_net_bind_service, permitted and effective, as `setcap` writes it
// (struct vfs_cap_data, revision 2, little-endian).
const std::string kBindServiceCapability(
    "\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00",
    20);

std::string capability_of(const fs::path& path) {
  std::string value(64, '\0');
  const ssize_t size = ::getxattr(path.c_str(), "security.capability", value.data(), value.size());
  return size < 0 ? std::string() : value.substr(0, static_cast<std::size_t>(size));
}

// A privilege that the operator gave the program survives the update; where
// it cannot be given to the new file, the update fails instead of dropping
// it.
TEST_F(Swap, KeepsTheExecutablesFileCapabilitiesOrFails) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "setting file capabilities needs root";
  }
  if (::setxattr(executable_.c_str(), "security.capability", kBindServiceCapability.data(),
                 kBindServiceCapability.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no file capabilities: " << std::strerror(errno);
  }
  {
    FailingFiles files(executable_);
    files.failing = {{"set_capability", std::errc::operation_not_permitted}};
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), kCapabilityLost);
    EXPECT_EQ(read_file(executable_), "old program");
    EXPECT_EQ(entries(), std::vector<std::string>{"program"});
  }
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(capability_of(executable_), kBindServiceCapability);
  EXPECT_EQ(capability_of(directory_ / "program.old"), kBindServiceCapability);
}

// A staging name where something other than a file of ours stands: the
// swap fails and never writes through it or follows it, and the link and its
// target keep their bytes and mode.
TEST_F(Swap, NeverWritesThroughWhatStandsAtTheStagingName) {
  const fs::path victim = directory_ / "victim";
  write(victim, "precious");
  fs::permissions(victim, fs::perms(0600));
  fs::create_symlink(victim, staging());
  SwapFiles files;
  const auto result = swap_into_place("new program", identity_of(executable_), files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Failed to write new binary to staging path: " + staging().string() +
                " is taken by a file of " + own_user_name());
  EXPECT_EQ(read_file(executable_), "old program");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
  EXPECT_TRUE(fs::is_symlink(staging()));
}

// A name taken again between the removal of a leftover and the creation:
// the swap fails and the other file stays as it was.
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
  write(staging(), "leftover");
  Racing files(victim);
  const auto result = swap_into_place("new program", identity_of(executable_), files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Failed to write new binary to staging path: " + staging().string() +
                " is taken by a file of " + own_user_name());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(staging()));
  EXPECT_EQ(read_file(executable_), "old program");
}

// What a swap or a rollback killed at any step leaves: a staging file (after
// an exchange of older versions, the previous program), half a backup copy,
// a hold's staging file, and perhaps a backup and the lock file. The next
// swap ends with the program at its name, one backup and nothing else.
TEST_F(Swap, ASwapAfterAKilledOneLeavesOnlyTheProgramAndOneBackup) {
  write(directory_ / ".update_new_1.tmp", "old program");
  write(directory_ / ".update_new_4194304.tmp", "half an ima");
  write(directory_ / ".update_backup_17.tmp", "half a co");
  write(directory_ / ".program.hold.23.tmp", "0.");
  write(directory_ / ".other.hold.23.tmp", "another program's");
  write(directory_ / "program.old", "older program");
  write(directory_ / std::string(kLockName), "");
  fs::permissions(directory_ / std::string(kLockName), fs::perms(0600));
  write(directory_ / ".update_new_x.tmp", "not a staging name");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(entries(), (std::vector<std::string>{".other.hold.23.tmp", ".update_new_x.tmp",
                                                 "program", "program.old"}));
}

// A record of the trust state killed before its rename leaves its staging
// file, named as the record names it: the next swap removes it, and keeps
// the state itself and another program's.
TEST_F(Swap, ATrustStateRecordKilledMidwayLeavesNothingForTheNextSwap) {
  write(directory_ / ".program.trust", "corvantis-hosting trust 1\n");
  write(directory_ / ".program.trust.230001234567.tmp", "corvantis-hosting tru");
  write(directory_ / ".other.trust.230001234567.tmp", "another program's");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(entries(), (std::vector<std::string>{".other.trust.230001234567.tmp", ".program.trust",
                                                 "program", "program.old"}));
  EXPECT_EQ(read_file(directory_ / ".program.trust"), "corvantis-hosting trust 1\n");
}

// A swap killed after it made the backup leaves the backup a second name of
// the program: the next swap's new backup link, renamed onto that same file,
// would stay behind under its own name, and is removed.
TEST_F(Swap, ABackupThatIsTheProgramsSecondNameLeavesNothingBehind) {
  fs::create_hard_link(executable_, directory_ / "program.old");
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(directory_ / "program.old"), "old program");
  EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
}

// In a shared directory, staging names may hold what other users put there:
// their files, links, a hard link to a file elsewhere, a file anyone may
// write. None is removed, written or followed, and where one holds this
// process's own staging name the swap fails.
TEST_F(Swap, OtherUsersFilesAtStagingNamesAreNeverTouched) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "files of another user need root";
  }
  constexpr uid_t kOther = 61002;
  const fs::path elsewhere = directory_ / "elsewhere";
  write(elsewhere, "precious");
  ASSERT_EQ(::chown(elsewhere.c_str(), kOther, kOther), 0);
  fs::permissions(elsewhere, fs::perms(0644));
  const fs::path others = directory_ / ".update_new_2.tmp";
  write(others, "theirs");
  ASSERT_EQ(::chown(others.c_str(), kOther, kOther), 0);
  fs::create_symlink(elsewhere, directory_ / ".update_new_3.tmp");

  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"hard link to another user's file",
       [](const fs::path& at, const fs::path& to) { fs::create_hard_link(to, at); }},
      {"another user's world-writable file",
       [](const fs::path& at, const fs::path&) {
         write(at, "writable");
         fs::permissions(at, fs::perms(0666));
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(staging(), elsewhere);
    const std::string planted = read_file(staging());
    const fs::perms mode = fs::status(staging()).permissions();
    SwapFiles files;
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    ASSERT_FALSE(result.ok());
    // The owner is named by number where no name is known for it.
    EXPECT_EQ(result.error().message(),
              "Failed to write new binary to staging path: " + staging().string() +
                  " is taken by a file of uid " + std::to_string(kOther));
    EXPECT_EQ(read_file(staging()), planted);
    EXPECT_EQ(fs::status(staging()).permissions(), mode);
    EXPECT_EQ(read_file(executable_), "old program");
    fs::remove(staging());
  }
  SwapFiles files;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files).ok());
  EXPECT_EQ(read_file(others), "theirs");
  EXPECT_EQ(read_file(elsewhere), "precious");
  EXPECT_EQ(entries(), (std::vector<std::string>{".update_new_2.tmp", ".update_new_3.tmp",
                                                 "elsewhere", "program", "program.old"}));
}

// The lock is a file that only this user may open. Held by another swap, it
// is waited for a bounded time, then the swap fails and changes nothing; a
// lock on the directory, which anyone may take, stalls nothing.
TEST_F(Swap, WaitsForAnotherSwapOnlySoLong) {
  const int directory = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(::flock(directory, LOCK_EX), 0);
  {
    const auto held = take_update_lock(directory_ / std::string(kLockName),
                                       std::chrono::milliseconds(0), kLockBusy, {});
    ASSERT_TRUE(held.ok());
    SwapFiles files;
    int said_waiting = 0;
    const auto result = swap_into_place("new program", identity_of(executable_), files,
                                        {.lock_patience = std::chrono::milliseconds(100),
                                         .waiting = [&said_waiting] { ++said_waiting; }});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), kLockBusy);
    // Said once, at once, rather than after the wait.
    EXPECT_EQ(said_waiting, 1);
    EXPECT_EQ(read_file(executable_), "old program");
    EXPECT_EQ(entries(), (std::vector<std::string>{std::string(kLockName), "program"}));
  }
  SwapFiles files;
  int said_waiting = 0;
  ASSERT_TRUE(swap_into_place("new program", identity_of(executable_), files,
                              {.lock_patience = std::chrono::milliseconds(100),
                               .waiting = [&said_waiting] { ++said_waiting; }})
                  .ok());
  EXPECT_EQ(said_waiting, 0);  // nobody held it
  ::close(directory);
  EXPECT_EQ(entries(), (std::vector<std::string>{"program", "program.old"}));
}

// A lock file that someone else could open, or a link, is refused rather
// than trusted.
TEST_F(Swap, RefusesALockFileThatIsNotPrivate) {
  const fs::path lock = directory_ / std::string(kLockName);
  const std::string refused = "Failed to take the update lock " + lock.string();
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& victim);
    std::string message;
  };
  const std::string fix = "; when no update is running, removing it fixes this";
  const Case cases[] = {
      {"readable by others",
       [](const fs::path& at, const fs::path&) {
         write(at, "");
         fs::permissions(at, fs::perms(0644));
       },
       refused +
           ": its mode is 0644, and a lock must be this user's alone to read and write "
           "(0600)" +
           fix},
      // Group bits alone let the group hold the lock and stall every update.
      {"readable by its group",
       [](const fs::path& at, const fs::path&) {
         write(at, "");
         fs::permissions(at, fs::perms(0640));
       },
       refused +
           ": its mode is 0640, and a lock must be this user's alone to read and write "
           "(0600)" +
           fix},
      {"writable by its group",
       [](const fs::path& at, const fs::path&) {
         write(at, "");
         fs::permissions(at, fs::perms(0660));
       },
       refused +
           ": its mode is 0660, and a lock must be this user's alone to read and write "
           "(0600)" +
           fix},
      {"symbolic link",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
       refused + ": it is a symbolic link, not a file" + fix},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       refused + ": it is a directory, not a file" + fix},
      {"FIFO", [](const fs::path& at, const fs::path&) { (void)::mkfifo(at.c_str(), 0600); },
       refused + ": it is a FIFO, not a file" + fix},
  };
  const fs::path victim = directory_ / "victim";
  write(victim, "precious");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(lock, victim);
    SwapFiles files;
    const auto result = swap_into_place("new program", identity_of(executable_), files);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(read_file(executable_), "old program");
    EXPECT_EQ(read_file(victim), "precious");
    fs::remove(lock);
  }
}

// Held by another user, the lock file is refused even when private.
TEST_F(Swap, RefusesALockFileOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of another user needs root";
  }
  const fs::path lock = directory_ / std::string(kLockName);
  write(lock, "");
  fs::permissions(lock, fs::perms(0600));
  ASSERT_EQ(::chown(lock.c_str(), 61003, 61003), 0);
  SwapFiles files;
  const auto result = swap_into_place("new program", identity_of(executable_), files);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to take the update lock " + lock.string() +
                                          ": it belongs to uid 61003, not to this user (" +
                                          own_user_name() +
                                          "); when no update is running, removing it fixes this");
  EXPECT_EQ(read_file(executable_), "old program");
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
  auto updater = new_updater("0.1.0", HttpClient::create(std::nullopt), runtime.executor(), {});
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
