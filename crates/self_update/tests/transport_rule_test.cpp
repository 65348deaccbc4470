// Where an image may come from.
#include "self_update/transport_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

TEST(IsAllowedDownloadUrl, RequiresHttpsOrLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.com/app", true},
      {"https://", true},  // refused later, when the request is built
      {"http://localhost", true},
      {"http://localhost:8080/app", true},
      {"http://localhost/app", true},
      {"http://localhost?x=1", true},
      {"http://localhost#top", true},
      {"http://127.0.0.1/app/v2", true},
      {"http://127.0.0.1:9/", true},
      {"HTTPS://updates.example.com/app", false},
      {"HTTP://localhost/app", false},
      {"http://localhost.example/app", false},
      {"http://127.0.0.1.example/app", false},
      {"http://localhost@evil.example/app", false},
      {"http://localhost:1@evil.example/app", false},  // localhost is only user information
      {"http://updates.example.com/app", false},
      {"ftp://localhost/app", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_download_url(c.url), c.allowed);
  }
}

}  // namespace
}  // namespace self_update
