// The trust state beside the program: its text, how two records merge, and
// how a file at its name that the program did not write is refused.
#include "self_update/trust_state.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "helpers.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::kSecondPublicKey;
using self_update_test::kTestPublicKey;
using self_update_test::kThirdPublicKey;

const KeySet kKeys{
    .version = 1, .threshold = 2, .keys = {kTestPublicKey, kSecondPublicKey, kThirdPublicKey}};

TEST(TrustState, ItsTextReadsBackAndRefusesSerialsOfKeysItDoesNotHold) {
  const TrustState state{.keys = kKeys,
                         .serials = {{kTestPublicKey, 3},
                                     {kThirdPublicKey, std::numeric_limits<std::uint64_t>::max()}}};
  const UpdateResult<TrustState> read = parse_trust_state(trust_state_text(state));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, state);

  const std::string head = trust_state_text(TrustState{.keys = kKeys, .serials = {}});
  for (const std::string& line :
       {std::string("serial ") + std::string(64, 'e') + " 3",
        std::string("serial ") + kTestPublicKey, std::string("serial ") + kTestPublicKey + " x",
        std::string("serial ") + kTestPublicKey + " 03"}) {
    SCOPED_TRACE(line);
    const UpdateResult<TrustState> refused = parse_trust_state(head + line + "\n");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "the serial line \"" + line.substr(7) +
                  "\" of the trust state is not a key of its set, once, and a number");
  }
  const std::string twice =
      head + "serial " + kTestPublicKey + " 1\nserial " + kTestPublicKey + " 2\n";
  EXPECT_FALSE(parse_trust_state(twice).ok());
}

TEST(TrustState, TwoRecordsKeepTheNewerKeySetAndTheHigherSerials) {
  const KeySet newer{.version = 2, .threshold = 1, .keys = {kSecondPublicKey, kThirdPublicKey}};
  const TrustState old_one{.keys = kKeys, .serials = {{kTestPublicKey, 9}, {kSecondPublicKey, 4}}};
  const TrustState new_one{.keys = newer, .serials = {{kSecondPublicKey, 2}, {kThirdPublicKey, 5}}};
  const TrustState expected{.keys = newer,
                            .serials = {{kSecondPublicKey, 4}, {kThirdPublicKey, 5}}};
  EXPECT_EQ(merged_trust(old_one, new_one), expected);
  EXPECT_EQ(merged_trust(new_one, old_one), expected);
}

class TrustFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = self_update_test::make_scratch_folder("corvantis-trust");
    program_ = folder_ / "corvantis-hosting";
    std::ofstream(program_) << "program";
    state_ = folder_ / ".corvantis-hosting.trust";
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] RunningExecutable executable() const {
    struct stat status {};
    EXPECT_EQ(::stat(program_.c_str(), &status), 0);
    return {.path = program_, .device = status.st_dev, .inode = status.st_ino};
  }
  // The refusal of the file at the state's name, for `why`.
  [[nodiscard]] std::string refusal(const std::string& why, const std::string& owner) const {
    return "The trust state " + state_.string() + " cannot be used: " + why + " (it belongs to " +
           owner +
           "); updates stop until it is mended, because it keeps old announcements and revoked "
           "keys out";
  }

  fs::path folder_;
  fs::path program_;
  fs::path state_;
};

TEST_F(TrustFile, IsWrittenWholeForAllToReadAndMergedWithWhatIsThere) {
  EXPECT_EQ(trust_path(program_), state_);
  const UpdateResult<std::optional<TrustState>> none = read_trust_state(program_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  const TrustState first{.keys = kKeys, .serials = {{kTestPublicKey, 7}}};
  ASSERT_TRUE(record_trust_state(executable(), first, {}).ok());
  EXPECT_EQ(fs::status(state_).permissions(), fs::perms(0644));
  // A lower serial seen later does not lower what was recorded.
  ASSERT_TRUE(
      record_trust_state(executable(), {.keys = kKeys, .serials = {{kTestPublicKey, 2}}}, {}).ok());
  const UpdateResult<std::optional<TrustState>> read = read_trust_state(program_);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(**read, first);
  EXPECT_EQ(self_update_test::folder_entries(folder_),
            (std::vector<std::string>{".corvantis-hosting.trust", "corvantis-hosting"}));
}

// A name that another user took first, where the record could have been
// staged, does not keep it from being written.
TEST_F(TrustFile, ANameTakenBeforeItsStagingDoesNotStopTheRecord) {
  fs::create_directory(fmt::format("{}.{}.tmp", state_.string(), ::getpid()));
  for (int i = 0; i < 100; ++i) {
    fs::create_directory(fmt::format("{}.{}{:010}.tmp", state_.string(), ::getpid(), i));
  }
  ASSERT_TRUE(
      record_trust_state(executable(), {.keys = kKeys, .serials = {{kTestPublicKey, 1}}}, {}).ok());
  EXPECT_TRUE(fs::is_regular_file(state_));
}

// Two runs at once, each recording another key's serial: both are kept.
TEST_F(TrustFile, TwoRecordsAtOnceLoseNeither) {
  for (int round = 0; round < 20; ++round) {
    std::thread other([&] {
      EXPECT_TRUE(record_trust_state(executable(),
                                     {.keys = kKeys, .serials = {{kSecondPublicKey, round}}}, {})
                      .ok());
    });
    EXPECT_TRUE(
        record_trust_state(executable(), {.keys = kKeys, .serials = {{kThirdPublicKey, round}}}, {})
            .ok());
    other.join();
  }
  const UpdateResult<std::optional<TrustState>> read = read_trust_state(program_);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ((*read)->serials,
            (std::map<std::string, std::uint64_t>{{kSecondPublicKey, 19}, {kThirdPublicKey, 19}}));
}

TEST_F(TrustFile, AFileThatThisProgramDidNotWriteStopsTheUpdate) {
  const std::string me = self_update_test::own_user_name();
  const std::string good = trust_state_text({.keys = kKeys, .serials = {}});
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(program_, state_); },
       "it is a symbolic link, not a file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(state_.c_str(), 0644), 0); }, "it is not a regular file"},
      {"a second name",
       [&] {
         std::ofstream(folder_ / "elsewhere") << good;
         fs::create_hard_link(folder_ / "elsewhere", state_);
       },
       "it has a second name (a hard link), so another file may be it"},
      {"garbage", [&] { std::ofstream(state_) << "garbage\n"; },
       "it is no trust state that an update wrote: the trust state does not begin with the line "
       "\"corvantis-hosting trust 1\""},
      {"too large", [&] { std::ofstream(state_) << std::string(std::size_t{65537}, 'x'); },
       "it is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const UpdateResult<std::optional<TrustState>> read = read_trust_state(program_);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), refusal(c.why, me));
    // Nor is it written over.
    EXPECT_FALSE(record_trust_state(executable(), {.keys = kKeys, .serials = {}}, {}).ok());
    fs::remove(state_);
    fs::remove(folder_ / "elsewhere");
  }
}

TEST_F(TrustFile, AnotherUsersFileIsRefusedNamingTheOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  std::ofstream(state_) << trust_state_text({.keys = kKeys, .serials = {}});
  ASSERT_EQ(::chown(state_.c_str(), 65534, 65534), 0);
  const UpdateResult<std::optional<TrustState>> read = read_trust_state(program_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(),
            refusal("it belongs to neither this user, the program's owner nor root",
                    self_update_test::user_name_of(65534)));
}

}  // namespace
}  // namespace self_update
