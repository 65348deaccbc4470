#include "self_update/update_metadata.hpp"

#include <fmt/core.h>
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

TEST(ParseUpdateMetadata, ReadsTheStatementAndTheKeyChain) {
  const auto read = parse_update_metadata(
      R"({"version_available":"1","download_url":"u","sha256":"s","statement":"a\nb\n",)"
      R"("statement_signature_hex":"ab","statement_key_id":"cd","key_documents":[)"
      R"({"document":"one\n","signatures":[{"key_id":"k1","signature_hex":"s1"},)"
      R"({"key_id":"k2","signature_hex":"s2","note":1}]},{"document":"two\n","signatures":[]}]})");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->statement, "a\nb\n");
  EXPECT_EQ(read->statement_signature_hex, "ab");
  EXPECT_EQ(read->statement_key_id, "cd");
  ASSERT_EQ(read->key_documents.size(), 2U);
  EXPECT_EQ(read->key_documents[0].document, "one\n");
  ASSERT_EQ(read->key_documents[0].signatures.size(), 2U);
  EXPECT_EQ(read->key_documents[0].signatures[1].key_id, "k2");
  EXPECT_EQ(read->key_documents[0].signatures[1].signature_hex, "s2");
  EXPECT_TRUE(read->key_documents[1].signatures.empty());
  // A chain file is the same array on its own.
  const auto chain = parse_key_chain(R"([{"document":"one\n","signatures":[]}])");
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_EQ(chain->size(), 1U);
  EXPECT_FALSE(parse_key_chain("{}").ok());
}

TEST(ParseUpdateMetadata, ReadsTheTransfers) {
  const auto read = parse_update_metadata(
      R"({"version_available":"1","download_url":"u","sha256":"s","transfers":[)"
      R"({"encoding":"zstd-patch","from_sha256":"f","url":"p","size":73,"sha256":"a"},)"
      R"({"encoding":"zstd","url":"z","size":0,"sha256":"b","note":[1]}]})");
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->transfers.size(), 2U);
  EXPECT_EQ(read->transfers[0].encoding, "zstd-patch");
  EXPECT_EQ(read->transfers[0].from_sha256, "f");
  EXPECT_EQ(read->transfers[0].url, "p");
  EXPECT_EQ(read->transfers[0].size, 73U);
  EXPECT_EQ(read->transfers[0].sha256, "a");
  EXPECT_FALSE(read->transfers[1].from_sha256.has_value());
  EXPECT_EQ(read->transfers[1].size, 0U);

  const std::string head = R"({"version_available":"1","download_url":"u","sha256":"s",)";
  const std::string entry = R"("encoding":"zstd","url":"z","sha256":"b")";
  for (const std::string& transfers : std::vector<std::string>{
           R"({})",
           R"([1])",
           "[{" + entry + "}]",
           "[{" + entry + R"(,"size":-1}])",
           "[{" + entry + R"(,"size":1.5}])",
           "[{" + entry + R"(,"size":"9"}])",
           "[{" + entry + R"(,"size":9,"from_sha256":null}])",
           R"([{"encoding":"zstd","size":9,"sha256":"b"}])",
       }) {
    SCOPED_TRACE(transfers);
    const auto parsed =
        parse_update_metadata(fmt::format(R"({}"transfers":{}}})", head, transfers));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(),
              "invalid type for `transfers`: expected an array of objects with the strings "
              "encoding, url and sha256, the number size and, for a patch, the string "
              "from_sha256");
  }
  // A size named twice could be read two ways.
  const auto twice =
      parse_update_metadata(head + R"("transfers":[{)" + entry + R"(,"size":1,"size":2}]})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "duplicate field `size`");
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
      {R"({"version_available":"1","download_url":"u","sha256":"s","statement":7})",
       "invalid type for `statement`: expected a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","statement_key_id":null})",
       "invalid type for `statement_key_id`: expected a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","key_documents":{}})",
       "invalid type for `key_documents`: expected an array"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","key_documents":[{"document":"d"}]})",
       "invalid type for `key_documents`: each entry is an object with the string document and "
       "the array signatures"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","key_documents":)"
       R"([{"document":"d","signatures":[{"key_id":"k"}]}]})",
       "invalid type for `key_documents`: each signature is an object with the strings key_id "
       "and signature_hex"},
      // A document named twice in one entry could be read two ways.
      {R"({"version_available":"1","download_url":"u","sha256":"s","key_documents":)"
       R"([{"document":"d","document":"e","signatures":[]}]})",
       "duplicate field `document`"},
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
