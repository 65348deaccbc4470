#include "result_and_text/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace result_and_text {
namespace {

// ICU's reading of the same bytes: the reference that our own decoder must
// agree with.
bool icu_says_valid(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 code_point = 0;
    U8_NEXT(data, offset, length, code_point);
    if (code_point < 0) {
      return false;
    }
  }
  return true;
}

TEST(IsWhiteSpace, AgreesWithUnicodeDataForEveryCodePoint) {
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    ASSERT_EQ(is_white_space(code_point), u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0)
        << "U+" << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t0.1.0\xC2\xA0\n"), "0.1.0");
  EXPECT_EQ(trim_white_space("\u3000a b\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\x85v1\u205F"), "v1");
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("x"), "x");
  // Not White_Space: zero width space and the byte-order mark stay.
  EXPECT_EQ(trim_white_space("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  // Ill-formed bytes are text, also the lead byte of a space cut short.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("a \xE2\x80"), "a \xE2\x80");
}

TEST(Utf8, ValidityAgreesWithIcu) {
  const std::string_view cases[] = {
      "",
      "plain \xC3\xA9 \xF0\x9F\x98\x80",
      "\xFF",
      "\xC3",              // truncated
      "\xED\xA0\x80",      // encoded surrogate
      "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
      "\xC0\xAF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xE0\xA0\x80",      // U+0800, the first three-byte code point
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\x80",
      "a\xE2\x82z",
  };
  for (const std::string_view bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    EXPECT_EQ(is_valid_utf8(bytes), icu_says_valid(bytes));
  }
  // Short random byte strings, weighted towards the bytes that start and
  // continue sequences.
  std::mt19937 random(20261217);
  constexpr std::array<unsigned char, 12> kBytes = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                                    0xBF, 0xC2, 0xE0, 0xED, 0xF0, 0xF4};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 6, '\0');
    for (char& byte : bytes) {
      byte =
          static_cast<char>(random() % 3 == 0 ? random() % 256 : kBytes[random() % kBytes.size()]);
    }
    ASSERT_EQ(is_valid_utf8(bytes), icu_says_valid(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(ShowControlCharacters, ShowsC0DelAndC1AndNothingElse) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\x9b2J"},                                            // U+009B
      {"nel\xc2\x85", "nel\\x85"},                               // U+0085
      {"\xc2\x80\xc2\x9f", "\\x80\\x9f"},                        // both ends of C1
      {"nbsp\xc2\xa0 caf\xc3\xa9", "nbsp\xc2\xa0 caf\xc3\xa9"},  // U+00A0, U+00E9 stay
      {"\xe2\x80\xae", "\xe2\x80\xae"},  // U+202E is not a control character
      {"\xff\xc2", "\xff\xc2"},          // ill-formed bytes stay as they are
      {"\\x41", "\\x41"},                // a backslash stays one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show_control_characters(c.text), c.shown);
  }
}

TEST(ParseUnsignedDecimal, TakesDigitsAfterAtMostOnePlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_unsigned_decimal(c.text), c.value);
  }
}

TEST(AsciiLowerCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower_case("Updates.Corvantis.TEST"), "updates.corvantis.test");
  EXPECT_EQ(ascii_lower_case("HTTPS"), "https");
  // Both ends of the range, and the characters just outside it.
  EXPECT_EQ(ascii_lower_case("EXAMPLE.BIZ"), "example.biz");
  EXPECT_EQ(ascii_lower_case("@AZ[`az{"), "@az[`az{");
  // Unicode case mapping would turn U+212A KELVIN SIGN into k and U+0130
  // into i with a dot: a host name must not change that way.
  EXPECT_EQ(ascii_lower_case("\u212A\u0130@[]"), "\u212A\u0130@[]");
}

TEST(LowerHex, TwoDigitsPerByte) {
  const std::array<unsigned char, 4> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lower_hex(bytes), "000fa0ff");
  EXPECT_EQ(lower_hex({}), "");
}

}  // namespace
}  // namespace result_and_text
