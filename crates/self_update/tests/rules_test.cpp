#include <gtest/gtest.h>

#include <string>

#include "self_update/http_client.hpp"
#include "self_update/updater.hpp"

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
      {"0.1.9", "0.1.10", true},
      {"0.1.10", "0.1.9", false},
      {"0.1.0", "0.1.0-beta", false},  // the last piece is dropped: 0.1
      {"0.1.0", "V0.2.0", true},       // "V0" is dropped: 2.0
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

TEST(StatusLineText, UsesTheRegistryPhrases) {
  const std::pair<unsigned, std::string> cases[] = {
      {404, "404 Not Found"},
      {200, "200 OK"},
      {103, "103 Early Hints"},
      {418, "418 I'm a teapot"},
      {425, "425 Too Early"},
      {413, "413 Content Too Large"},
      {503, "503 Service Unavailable"},
      {444, "444 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(status_line_text(status), text);
  }
}

}  // namespace
}  // namespace self_update
