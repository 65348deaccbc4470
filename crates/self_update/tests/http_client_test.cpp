// The client's own settings.
#include "self_update/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "self_update/updater.hpp"

namespace self_update {
namespace {

// The client's own rules, whatever the caller allows.
TEST(HttpClient, TheDefaultClientEndsARequestAfterTwoMinutes) {
  EXPECT_EQ(default_http_client()->timeout(), std::chrono::milliseconds(120000));
  EXPECT_EQ(HttpClient::create(std::nullopt)->timeout(), std::nullopt);
}

}  // namespace
}  // namespace self_update
