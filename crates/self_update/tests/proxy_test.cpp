// The proxy's rules, as curl reads its settings.
#include "fetch/proxy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace self_update {
namespace {

TEST(Proxy, ReadsTheProxyUrlAsCurlDoes) {
  struct Case {
    std::string url;
    std::string host;
    std::string port;
    std::string authorization;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example", "3128", ""},
      {"proxy.example:3128", "proxy.example", "3128", ""},
      {"http://proxy.example", "proxy.example", "1080", ""},
      {"http://[::1]:8080/", "::1", "8080", ""},
      {"http://agent:pr%40xy@10.0.0.1:3128", "10.0.0.1", "3128", "Basic YWdlbnQ6cHJAeHk="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const UpdateResult<Proxy> proxy = parse_proxy(c.url);
    ASSERT_TRUE(proxy) << proxy.error().message();
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    EXPECT_EQ(proxy->authorization, c.authorization);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"socks5://agent:s3cret@proxy.example:1080",
       "unsupported proxy URL (only http:// proxies are): socks5://agent:***@proxy.example:1080"},
      {"https://proxy.example",
       "unsupported proxy URL (only http:// proxies are): https://proxy.example"},
      // What does not parse is shown as its scheme alone once it holds a
      // "@": a password can hold any character.
      {"http://agent:s3cret@proxy.example:99999", "invalid proxy URL: http://***"},
      {"http://agent:s3cret@proxy example", "invalid proxy URL: http://***"},
      {"http://bob:pa#ss@host:3128", "invalid proxy URL: http://***"},
      {"http://proxy.example:0", "invalid proxy URL: http://proxy.example:0"},
  };
  for (const auto& [url, message] : refused) {
    SCOPED_TRACE(url);
    const UpdateResult<Proxy> proxy = parse_proxy(url);
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().message(), message);
  }
}

TEST(Proxy, GoesDirectToLoopbackAndToWhatNoProxyNames) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      {"", "updates.example", false},
      {"", "localhost", true},
      {"", "LocalHost", true},
      {"", "127.0.0.9", true},
      {"", "::1", true},
      {"*", "updates.example", true},
      {"example", "updates.example", true},
      {".example", "updates.example", true},
      {"other.test, Updates.Example ", "updates.example", true},
      {"OTHER.TEST,EXAMPLE.BIZ", "updates.example.biz", true},
      {"dates.example", "updates.example", false},
      {"updates.example.net", "updates.example", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"[2001:db8::1]", "2001:db8::1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {",,", "updates.example", false},
      // Networks in CIDR form, and names with a trailing dot, as curl reads them.
      {"10.99.0.0/24", "10.99.0.10", true},
      {"10.99.0.0/24", "10.99.1.10", false},
      {"10.99.0.0/16", "10.99.1.10", true},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"10.99.0.0/33", "10.99.0.10", false},
      {"10.99.0.0/+8", "10.99.0.10", false},
      {"10.99.0.0/24", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8::1", true},
      {"[2001:db8::/32]", "2001:db9::1", false},
      {"::1/128", "::1", true},
      {"10.99.0.0/24", "updates.example", false},
      {".example.", "updates.example", true},
      {"example", "updates.example.", true},
      {"updates.example.", "updates.example", true},
      // An address is matched whole or by a network, never as a name's
      // suffix would be.
      {".0.1", "10.99.0.1", false},
      {"99.0.1", "10.99.0.1", false},
      {"0.1", "10.99.0.1", false},
      {"10.99.0.01", "10.99.0.1", false},
      {"::0:1", "2001:db8::1", false},
      {"2001:db8:0::1", "2001:db8::1", true},
      // Every prefix bit counts: 138 and 10 differ in the first bit only.
      {"10.0.0.0/8", "138.0.0.1", false},
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.99.0.0/23", "10.99.1.10", true},
      {"10.99.0.0/24", "10.99.0.255", true},
      // Blanks separate entries as commas do.
      {"other.test updates.example", "updates.example", true},
      {"other.test\tupdates.example", "updates.example", true},
      {"other.test ,  10.0.0.1", "10.0.0.1", true},
      {"other.test updates.example.net", "updates.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy + " / " + c.host);
    EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.direct);
  }
}

}  // namespace
}  // namespace self_update
