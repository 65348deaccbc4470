#include "self_update/update_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

TEST(ParseUpdateMetadata, ReadsEveryField) {
  const auto full = parse_update_metadata(
      R"({"version_available":"0.2.0","download_url":"https://u.example/app","sha256":"AB",
          "signature_hex":"cd","mandatory":true,"notes":["ignored",{"a":1}],
          "notes_url":"https://u.example/notes"})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->version_available, "0.2.0");
  EXPECT_EQ(full->download_url, "https://u.example/app");
  EXPECT_EQ(full->sha256, "AB");
  EXPECT_EQ(full->signature_hex, "cd");
  EXPECT_TRUE(full->mandatory);
  EXPECT_EQ(full->notes_url, "https://u.example/notes");

  const auto minimal = parse_update_metadata(
      R"({"version_available":"1","download_url":"u","sha256":"s","signature_hex":null})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_FALSE(minimal->signature_hex.has_value());
  EXPECT_FALSE(minimal->mandatory);
  EXPECT_FALSE(minimal->notes_url.has_value());
}

TEST(ParseUpdateMetadata, RejectsBadAnnouncements) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {R"({"download_url":"u","sha256":"s"})", "missing field `version_available`"},
      {R"({"version_available":"1","sha256":"s"})", "missing field `download_url`"},
      {R"({"version_available":"1","download_url":"u"})", "missing field `sha256`"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","sha256":"t"})",
       "duplicate field `sha256`"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","x":{"k":1,"k":2}})",
       "duplicate field `k`"},
      {R"({"version_available":1,"download_url":"u","sha256":"s"})",
       "invalid type for `version_available`: expected a string"},
      {R"({"version_available":"1","download_url":"u","sha256":null})",
       "invalid type for `sha256`: expected a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","signature_hex":5})",
       "invalid type for `signature_hex`: expected a string or null"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":"yes"})",
       "invalid type for `mandatory`: expected a boolean"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","notes_url":null})",
       "invalid type for `notes_url`: expected a string"},
      {R"(["version_available"])", "invalid type: expected an object"},
      {R"("version_available")", "invalid type: expected an object"},
      // Members of inner objects are not the announcement's.
      {R"({"x":{"version_available":"1","download_url":"u","sha256":"s"}})",
       "missing field `version_available`"},
      {R"({"version_available":["1"],"download_url":"u","sha256":"s"})",
       "invalid type for `version_available`: expected a string"},
      {R"({"version_available":"1","download_url":{"u":1},"sha256":"s"})",
       "invalid type for `download_url`: expected a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s"} {})",
       "invalid JSON: extra data"},
      {R"({"version_available":"1","download_url":"u","sha256":"s"},)", "invalid JSON: extra data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = parse_update_metadata(c.json);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  // Escapes are decoded, white space around the object is no data.
  const auto escaped = parse_update_metadata(
      " {\"version_available\":\"0.\\u0032\",\"download_url\":\"a\\/b\",\"sha256\":\"\\\"\"} \n");
  ASSERT_TRUE(escaped.ok()) << escaped.error().message();
  EXPECT_EQ(escaped->version_available, "0.2");
  EXPECT_EQ(escaped->download_url, "a/b");
  EXPECT_EQ(escaped->sha256, "\"");

  const auto broken = parse_update_metadata(R"({"version_available":)");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("invalid JSON: ", 0), 0U);
}

}  // namespace
}  // namespace self_update
