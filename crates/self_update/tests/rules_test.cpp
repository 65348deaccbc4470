/*
 * Checks four rules of the updater by calling them directly, with no request sent: which version
 * counts as newer, which URLs may be downloaded from, how a status code is worded, and how long a
 * client lets a request run. The first two walk tables of inputs and expected answers, and the
 * third compares a whole range of codes with a map. The tests share no state, so their order does
 * not matter. A changed rule shows up as a failing row, named by its trace in the table tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "self_update/http_client.hpp"
#include "self_update/updater.hpp"

namespace self_update {
namespace {

// Pieces are compared as numbers from the left, not as text: 0.1.10 is newer than 0.1.9 because 10
// > 9, though "10" sorts before "9" as text. Equal versions are not newer, and neither is one that
// merely adds a zero piece.
TEST(IsNewerVersion, ComparesNumericPieces) {
  struct Case {
    std::string current;
    std::string available;
    bool newer;
  };
  // A piece that is no number is dropped and the later ones move up, so a malformed version still
  // gets an answer. 18446744073709551615 is the largest 64-bit unsigned value and counts as a
  // piece; one more does not fit, which leaves 0.1, not newer than 0.1.0.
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
    // The order of the arguments matters: the running version first, the offered one second.
    // Swapped, 0.1.9 and 0.1.10 would give the opposite answer.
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

// Every code from 100 to 599 against the IANA HTTP Status Code Registry:
// registered codes with their phrase, unused, reserved and unassigned ones
// (306 and 418 among them) with none.
TEST(StatusLineText, UsesTheRegistryPhrases) {
  const std::map<unsigned, std::string> registry = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Both ends are included, so 500 codes are checked, and a code that wrongly gains a phrase fails
  // as surely as one that loses its own.
  for (unsigned code = 100; code <= 599; ++code) {
    const auto found = registry.find(code);
    // The number comes first in either case: 404 gives "404 Not Found", while 418, absent from the
    // map, gives "418 <unknown status code>".
    EXPECT_EQ(status_line_text(code),
              std::to_string(code) + " " +
                  (found == registry.end() ? "<unknown status code>" : found->second));
  }
}

// The client's own rules, whatever the caller allows.
TEST(HttpClient, TheDefaultClientEndsARequestAfterTwoMinutes) {
  EXPECT_EQ(default_http_client()->timeout(), std::chrono::milliseconds(120000));
  // No time given stays no limit: create does not fill in the default client's 120000 ms.
  EXPECT_EQ(HttpClient::create(std::nullopt)->timeout(), std::nullopt);
}

}  // namespace
}  // namespace self_update
