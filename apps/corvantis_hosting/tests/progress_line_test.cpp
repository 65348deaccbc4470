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
      // Mebibytes, as the cap counts them: the cap itself is 150.0 MiB.
      {66'270'003, 157'286'400, 2.0, "  42% 63.2 MiB of 150.0 MiB, 31.6 MiB/s"},
      {157'286'400, 157'286'400, 3.0, " 100% 150.0 MiB of 150.0 MiB, 50.0 MiB/s"},
      {0, 157'286'400, 0.0, "   0% 0.0 MiB of 150.0 MiB, 0.0 MiB/s"},
      // No length stated, or a stated empty body: bytes alone.
      {5'242'880, std::nullopt, 0.5, "5.0 MiB, 10.0 MiB/s"},
      {5'242'880, 0, 1.0, "5.0 MiB, 5.0 MiB/s"},
      // More than the server stated (it will be refused): never past 100 %.
      {200, 100, 1.0, " 100% 0.0 MiB of 0.0 MiB, 0.0 MiB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.received, c.total, duration<double>(c.seconds)), c.text);
  }
}

TEST(ProgressText, NeverWrapsOnANarrowTerminal) {
  const std::string line = "  42% 63.2 MiB of 150.0 MiB, 31.6 MiB/s";  // 39 columns
  struct Case {
    unsigned columns;
    std::string shown;
  };
  const Case cases[] = {
      {0, line},                 // not a terminal's width: whole
      {80, line},                // room to spare
      {40, line},                // one column free at the end
      {39, line.substr(0, 38)},  // the last column stays free
      {30, line.substr(0, 29)},
      {1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted(line, c.columns), c.shown) << c.columns;
  }
  // "…" is three bytes and one column: it is kept whole or left out.
  const std::string reading = "reading https://u.example/x \u2026";  // 29 columns
  EXPECT_EQ(fitted(reading, 30), reading);
  EXPECT_EQ(fitted(reading, 29), "reading https://u.example/x ");
}

}  // namespace
}  // namespace corvantis_hosting
