// The one reading of a URL, and URLs shown without their passwords.
#include "self_update/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

// Every URL is read one way: what the request goes to, what it sends and
// what the lines show.
TEST(ParseUrl, ReadsEachUrlOneWayOrRefusesIt) {
  struct Accepted {
    std::string url;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string path_and_query;
  };
  const Accepted accepted[] = {
      {"https://updates.example/latest.json", "updates.example", "", "", "", "/latest.json"},
      {"https://alice:s3:cr3t@host/x", "host", "", "alice", "s3:cr3t", "/x"},
      {"https://alice:s3cr3t%40p@host:8443", "host", "8443", "alice", "s3cr3t@p", "/"},
      {"http://127.0.0.1:80/a?b=c@d#e", "127.0.0.1", "80", "", "", "/a?b=c@d"},
      {"https://[::1]:443/x", "::1", "443", "", "", "/x"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.url);
    const UpdateResult<ParsedUrl> url = parse_url(c.url);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->path_and_query, c.path_and_query);
  }
  const std::pair<std::string, std::string> refused[] = {
      // Two "@": one parser reads evil.example:9443, another other.example.
      {"https://alice:s3cr3t%3Ap@evil.example:9443@other.example/x",
       "invalid URL: more than one @ before the host"},
      {"https://alice:s3cr3t:p@ss@updates.example", "invalid URL: more than one @ before the host"},
      // A password with an unencoded "/", "?" or "#" ends the authority early.
      {"https://alice:pa/ss@updates.example/latest.json", "invalid URL"},
      {"https://alice:pa?ss@updates.example/", "invalid URL"},
      {"https://alice:pa#ss@updates.example/", "invalid URL"},
      {"https://updates.example:65536/", "invalid port in URL: 65536"},
      {"https://user:pw@updates.example:65536/", "invalid port in URL"},
      {"https:///latest.json", "URL has no host"},
      {"updates.example/latest.json", "invalid URL: no scheme://"},
      {"https://bad%20host/", "invalid host name in URL"},
  };
  for (const auto& [url, message] : refused) {
    SCOPED_TRACE(url);
    const UpdateResult<ParsedUrl> parsed = parse_url(url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(ShownUrl, ShowsUrlsWithoutTheirPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:s3cret@host/app", "https://user:***@host/app"},
      {"https://user@host/app", "https://user@host/app"},
      {"https://host/app?to=a:b@c", "https://host/app?to=a:b@c"},
      {"https://user:@host", "https://user:***@host"},
      {"https://user:s3:cr3t@host:8443/a?b#c", "https://user:***@host:8443/a?b#c"},
      // Text that is no URL the client reads, and holds a "@", is shown as
      // its scheme alone: a password can hold any character.
      {"https://user:s3c:r@t@host:8443/a?b#c", "https://***"},
      {"http://user:s3cret@bad host/", "http://***"},
      {"https://alice:pa/ss@updates.example/latest.json", "https://***"},
      {"https://alice:pa#ss@updates.example/", "https://***"},
      {"no scheme user:s3cret@host", "***"},
      {"user:s3cret@host://x", "***"},  // no scheme, though "://" follows
      {"https://bad host/", "https://bad host/"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(shown_url(url), shown) << url;
    // A URL read once shows itself as its text does, and keeps that text.
    if (const UpdateResult<ParsedUrl> parsed = parse_url(url)) {
      EXPECT_EQ(parsed->shown, shown) << url;
      EXPECT_EQ(parsed->text, url);
    }
  }
}

}  // namespace
}  // namespace self_update
