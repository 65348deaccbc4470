/*
 * Pins the text helpers and the SHA-256 hasher to exact output bytes. Lower-casing and white-space
 * collapsing run through tables of input and expected text, and the other tests call their
 * function directly. Several inputs hold broken UTF-8: lower_case and collapse_white_space must
 * pass a bad byte through unchanged, while utf8_lossy must replace it. The tests share no state.
 */
#include "web_orvik_engine/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web_orvik_engine/sha256.hpp"

namespace web_orvik_engine {
namespace {

struct MappingCase {
  std::string_view input;
  std::string_view expected;
};

TEST(LowerCase, FoldsAsciiAndFullUnicode) {
  const MappingCase cases[] = {
      {"App.Velmora.CLOUD", "app.velmora.cloud"},
      {"a-Z_0 9[@]`{", "a-z_0 9[@]`{"},
      {"", ""},
      {"ÉCOLE", "école"},
      // Capital sigma becomes final sigma at the end of a word only.
      {"ΟΔΟΣ ΣΑ", "οδος σα"},
      // Full mapping: U+0130 lower-cases to i and a combining dot above.
      {"\u0130", "i\u0307"},
  };
  for (const auto& c : cases) {
    // A failed EXPECT_EQ does not end the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lower_case(c.input), c.expected);
  }
}

TEST(LowerCase, CopiesInvalidUtf8Through) {
  // The stray 0xFF stays and mapping resumes after it: C3 89 (É) becomes C3 A9 (é).
  EXPECT_EQ(lower_case("AB\xFF\xC3\x89"), "ab\xFF\xC3\xA9");
}

TEST(UpperCase, UsesFullMapping) {
  EXPECT_EQ(upper_case("green"), "GREEN");
  // One letter may become two, so six letters give seven.
  EXPECT_EQ(upper_case("straße"), "STRASSE");
}

TEST(CollapseWhiteSpace, SeparatesOnEveryUnicodeWhiteSpace) {
  // A \x escape takes in every hex digit that follows it, so a letter from a to f right after one
  // would change the byte.
  const MappingCase cases[] = {
      {"a  b", "a b"},
      {"a\tb\nc\u00A0d", "a b c d"},
      {"y\xC2\x85z\u3000x\u202Fw", "y z x w"},  // U+0085 (NEL), U+3000, U+202F
      {"a\v\f\rb", "a b"},
      {"  lead and trail \n", "lead and trail"},
      {" \t\u2028 ", ""},
      {"", ""},
      // Not White_Space: zero width space U+200B and the ASCII separator U+001F.
      {"a\u200Bb\x1Fz", "a\u200Bb\x1Fz"},
      {"say('x  y')", "say('x y')"},
      {"bad\xFF  byte", "bad\xFF byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(collapse_white_space(c.input), c.expected);
  }
}

TEST(Utf8, LossyConversion) {
  EXPECT_EQ(utf8_lossy("ok é"), "ok é");
  EXPECT_EQ(utf8_lossy("a\xFFz"), "a\uFFFDz");
  // A truncated sequence is one maximal subpart: one replacement character.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\uFFFDz");
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(code_point_count(""), 0U);
  EXPECT_EQ(code_point_count("abc"), 3U);
  // Sequences of two, three and four bytes: nine bytes, three code points.
  EXPECT_EQ(code_point_count("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), 3U);
}

TEST(Sha256Hex, MatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding and the length, so a second
  // block is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Hex, PiecesHashLikeTheirConcatenation) {
  Sha256 hasher;
  hasher.update("ab");
  hasher.update("");
  hasher.update("c");
  EXPECT_EQ(hasher.hex_digest(), sha256_hex("abc"));
}

}  // namespace
}  // namespace web_orvik_engine
