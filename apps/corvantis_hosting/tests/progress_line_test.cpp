#include "progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvantis_hosting {
namespace {

TEST(ProgressText, SaysHowFarAndHowFast) {
  using std::chrono::duration;
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {63'200'000, 150'000'000, 2.0, "  42% 63.2 MB of 150.0 MB, 31.6 MB/s"},
      {150'000'000, 150'000'000, 3.0, " 100% 150.0 MB of 150.0 MB, 50.0 MB/s"},
      {0, 150'000'000, 0.0, "   0% 0.0 MB of 150.0 MB, 0.0 MB/s"},
      // No length stated, or a stated empty body: bytes alone.
      {5'000'000, std::nullopt, 0.5, "5.0 MB, 10.0 MB/s"},
      {5'000'000, 0, 1.0, "5.0 MB, 5.0 MB/s"},
      // More than the server stated (it will be refused): never past 100 %.
      {200, 100, 1.0, " 100% 0.0 MB of 0.0 MB, 0.0 MB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.received, c.total, duration<double>(c.seconds)), c.text);
  }
}

}  // namespace
}  // namespace corvantis_hosting
