// The caller's hooks and line sinks through the guard: one that throws ends
// the task with a failure line and its outcome, and nothing escapes from
// offer_update or from the task.
#include "caller_hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "async_runtime/runtime.hpp"
#include "helpers.hpp"
#include "self_update/updater.hpp"
#include "test_server.hpp"
#include "verify/digest.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::Route;
using self_update_test::TestServer;

// Calls call_hook directly with small lambdas, then runs whole updates in which a hook or sink
// throws at a chosen point. For those runs the fixture writes a scratch program and serves its
// replacement, and offer builds an updater over that program, lets the case set its hooks, offers
// version 0.2.0 and blocks until the finished sink fulfils a promise. The runs share one folder,
// so the failing ones have to leave the program as it was before the last run swaps it.
TEST(CallHook, TurnsWhatAHookThrowsIntoAnError) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  const auto throws = [](int) -> UpdateResult<int> { throw std::runtime_error("caller's bug"); };
  const auto answers = [](int given) -> UpdateResult<int> { return given + 1; };
  const auto refuses = [](int) -> UpdateResult<int> { return UpdateError("refused"); };
  // Returns a bare int, which call_hook wraps: 4 comes back as a result holding 8.
  const auto plain = [](int given) { return given * 2; };
  // An int is no std::exception, so this passes only if the guard catches every type; it also
  // covers a hook that returns void.
  const auto throws_anything = [] { throw 42; };  // NOLINT(hicpp-exception-baseclass)
  EXPECT_EQ(call_hook(throws, 1).error().message(), hook_threw().message());
  EXPECT_EQ(*call_hook(answers, 1), 2);
  EXPECT_EQ(call_hook(refuses, 1).error().message(), "refused");
  EXPECT_EQ(*call_hook(plain, 4), 8);
  EXPECT_EQ(call_hook(throws_anything).error().message(), hook_threw().message());
}

// A scratch program for the swap, so that no test ever replaces its own.
class ThrowingHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = self_update_test::make_scratch_folder("corvantis-hooks");
    program_ = folder_ / "program";
    std::ofstream(program_) << "old program";
    fs::permissions(program_, fs::perms(0755));
    server_.route("/image", Route{.body = kImage});
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Serves as the response body, the source of the signed digest and the content expected after a
  // swap, so the three cannot drift apart.
  static constexpr const char* kImage = "new program";

  // Offers the next version to an updater whose hooks `with` sets, and
  // returns the failure lines and how the task ended.
  std::pair<std::vector<std::string>, std::string> offer(
      const std::function<void(Updater&)>& with) {
    async_runtime::Runtime runtime(2);
    // Guards failures, which the sink fills while the task runs and this function reads at the
    // end.
    std::mutex mutex;
    std::vector<std::string> failures;
    std::promise<std::string> ended;
    UpdateLines lines{.progress = [](std::string_view) {},
                      .failure =
                          [&](std::string_view line) {
                            const std::lock_guard lock(mutex);
                            failures.emplace_back(line);
                          },
                      .finished =
                          [&](const UpdateResult<void>& outcome) {
                            // A promise takes one value only, so the task must report its end
                            // exactly once; a second set_value would throw.
                            ended.set_value(outcome ? "success" : outcome.error().message());
                          }};
    // Taken afresh in each run, so that the device and inode handed to the updater are those of
    // the file now at program_.
    struct stat status {};
    EXPECT_EQ(::stat(program_.c_str(), &status), 0);
    auto updater = new_updater(
        "0.1.0", HttpClient::create(std::chrono::seconds(10)), runtime.executor(), std::move(lines),
        RunningExecutable{.path = program_, .device = status.st_dev, .inode = status.st_ino});
    // Runs before the offer, so the throwing hooks are in place when the task starts.
    with(*updater);
    const std::string digest = *image_sha256_hex(kImage);
    EXPECT_NO_THROW(
        offer_update(updater, UpdateMetadata{.version_available = "0.2.0",
                                             .download_url = server_.url("/image"),
                                             .sha256 = digest,
                                             .signature_hex = self_update_test::sign(digest)}));
    // Asking for the future after the offer loses nothing: a value set earlier stays in the
    // promise's shared state.
    std::future<std::string> outcome = ended.get_future();
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::string how = outcome.get();
    const std::lock_guard lock(mutex);
    return {failures, how};
  }

  fs::path folder_;
  fs::path program_;
  TestServer server_;
};

TEST_F(ThrowingHooks, EndTheTaskWithAFailureAndNothingEscapes) {
  const std::string threw = hook_threw().message();
  const auto thrower = [] { return std::runtime_error("caller's bug"); };
  struct Case {
    std::string name;
    std::function<void(Updater&)> with;
    std::string failure;
  };
  // The expected prefix shows the stage the throw interrupts: the first four cases end in the
  // download, the two checks in the swap.
  const Case cases[] = {
      {"the progress sink",
       [&](Updater& updater) {
         updater.lines.progress = [&](std::string_view) { throw thrower(); };
       },
       "[OTA UPDATER] Background download failed: " + threw},
      {"the download's progress",
       [&](Updater& updater) {
         updater.hooks.download_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
           throw thrower();
         };
       },
       "[OTA UPDATER] Background download failed: " + threw},
      {"the download's start",
       [&](Updater& updater) {
         updater.hooks.downloading = [&](std::string_view, const DownloadWay&) { throw thrower(); };
       },
       "[OTA UPDATER] Background download failed: " + threw},
      {"the login",
       [&](Updater& updater) {
         updater.login_for = [&](const ParsedUrl&) -> std::optional<Login> { throw thrower(); };
       },
       "[OTA UPDATER] Background download failed: " + threw},
      {"the image check",
       [&](Updater& updater) {
         updater.hooks.check_image = [&](std::string_view,
                                         const UpdateMetadata&) -> UpdateResult<void> {
           throw thrower();
         };
       },
       "[OTA UPDATER] Failed to apply binary swap: " + threw},
      {"the staged file's check",
       [&](Updater& updater) {
         updater.hooks.check_staged = [&](int, const fs::path&) -> UpdateResult<void> {
           throw thrower();
         };
       },
       "[OTA UPDATER] Failed to apply binary swap: " + threw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [failures, ended] = offer(c.with);
    // Comparing the whole vector demands exactly one failure line, while the outcome below carries
    // the bare message without the prefix.
    EXPECT_EQ(failures, std::vector<std::string>{c.failure});
    EXPECT_EQ(ended, threw);
    EXPECT_EQ(self_update_test::read_file(program_), "old program");
    // The program alone in the folder means that the failed run left neither a staged file nor a
    // program.old behind.
    EXPECT_EQ(self_update_test::folder_entries(folder_), std::vector<std::string>{"program"});
  }
  // A leftover that cannot be judged is no previous program (and goes), and
  // a sink that throws once the program is in place changes nothing of the
  // outcome.
  std::ofstream(folder_ / ".update_new_999999.tmp") << "a leftover";
  const auto [failures, ended] = offer([&](Updater& updater) {
    updater.hooks.is_previous_program = [&](int) -> bool { throw thrower(); };
    updater.lines.progress = [&](std::string_view line) {
      // Throws at this line only, since a throw at an earlier progress line would fail the
      // download, as in the first case.
      if (line.starts_with("[OTA UPDATER] Atomic binary swap successful")) {
        throw thrower();
      }
    };
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(ended, "success");
  EXPECT_EQ(self_update_test::read_file(program_), kImage);
  // The leftover is gone although its check threw, and program.old appears only now that a swap
  // went through.
  EXPECT_EQ(self_update_test::folder_entries(folder_),
            (std::vector<std::string>{"program", "program.old"}));
}

}  // namespace
}  // namespace self_update
