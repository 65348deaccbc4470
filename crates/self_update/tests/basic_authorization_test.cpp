// User names and passwords as Basic authorisation sends them.
#include "fetch/basic_authorization.hpp"

#include <gtest/gtest.h>

namespace self_update {
namespace {

TEST(BasicAuthorization, EncodesTheUserAndPasswordAsRfc7617Does) {
  // RFC 7617's own example.
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace self_update
