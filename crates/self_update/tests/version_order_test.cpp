// Which of two versions is newer, as the facility reads them.
#include "self_update/version_order.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

TEST(IsNewerVersion, ComparesNumericPieces) {
  struct Case {
    std::string current;
    std::string available;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.0", "0.2", true},
      {"0.1.0", "v0.2.0", true},
      {"0.1.0", "0.1.0.0", false},
      {"0.1.0", "v0.1.0", false},
      {"0.1.0", " \t0.1.0\xC2\xA0", false},
      {"0.1.0", "0.1.0", false},
      // The first piece that differs decides, whatever the later ones are.
      {"0.1.0", "0.0.9", false},
      {"0.0.9", "0.1.0", true},
      {"0.1.9", "0.1.10", true},
      {"0.1.10", "0.1.9", false},
      {"0.1.0", "0.1.0-beta", false},  // the last piece is dropped: 0.1
      {"0.1.0", "V0.2.0", true},       // "V0" is dropped: 2.0
      {"0.1.0", "V0.1.0", true},       // 1.0, where a stripped V would read 0.1.0
      {"0.1.0", "V9", false},          // nothing left: 0
      {"0.1.0", "+1.0", true},
      {"0.1.0", "-1.0", false},  // "-1" is dropped: 0
      {"0.1.0", "vvv0.1.1", true},
      {"0.1.0", "0.1.18446744073709551616", false},  // overflow is dropped
      {"0.1.0", "0.1.18446744073709551615", true},
      {"0.1.0", "", false},
      {"", "0.0.1", true},
      {"0.1.0", "0..2", true},  // the empty piece is dropped: 0.2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.available);
    EXPECT_EQ(is_newer_version(c.current, c.available), c.newer);
  }
}

}  // namespace
}  // namespace self_update
