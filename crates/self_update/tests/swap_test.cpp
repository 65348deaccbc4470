// The swap itself is exercised end to end through the probe; here only what
// apply_update decides before it touches the disk.
#include <gtest/gtest.h>

#include "self_update/updater.hpp"

namespace self_update {
namespace {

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
