/*
 * Parses, formats and checks byte strings without any locale. UTF-8 validation and trimming share
 * one decoder, which judges a single sequence at a time and reports its length, so that each
 * caller decides how to advance: validation stops at the first ill-formed sequence, while trimming
 * steps over one byte and goes on. The control character display works on raw bytes instead, so
 * ill-formed input passes through it.
 */
#include "result_and_text/text.hpp"


#include <algorithm>
#include <charconv>
#include <cstddef>

namespace result_and_text {
namespace {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The code point that `bytes` starts with, or nullopt when they do not start
// with a well-formed sequence (RFC 3629, table 3-7 of the Unicode standard).
std::optional<CodePoint> decode_first(std::string_view bytes) {
  // Past the end this yields 0, which is no continuation byte. An empty view would decode as
  // U+0000 of length 1, so callers pass at least one byte.
  const auto at = [bytes](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
  };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (lead < 0x80) {
    return CodePoint{lead, 1};
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1FU;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0FU;
    second_low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    second_high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07U;
    second_low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
    second_high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return std::nullopt;
  }
  // Only the second byte has a range that depends on the lead: E0 80 80 fails here, though 80 is a
  // continuation byte elsewhere.
  if (bytes.size() < length || !in(at(1), second_low, second_high)) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!in(at(i), 0x80, 0xBF)) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6U) | (at(i) & 0x3FU);
  }
  return CodePoint{value, length};
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  // from_chars() would stop quietly at the first other character, and a second "+" or a lone one
  // must fail too.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are known to be good, so this catches overflow: 18446744073709551616 is one too
  // many.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // High half first: 0xAF becomes "af".
    hex += kDigits[byte >> 4U];
    hex += kDigits[byte & 0x0FU];
  }
  return hex;
}

std::string ascii_lower_case(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto decoded = decode_first(bytes);
    if (!decoded) {
      return false;
    }
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (code_point >= 0x0009 && code_point <= 0x000D) ||
             (code_point >= 0x2000 && code_point <= 0x200A);
  }
}

// Scans forward once, since characters vary in length. For " a b " start becomes 1 and end moves
// from 2 to 4, giving "a b"; text of white space alone leaves both at 0 and gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen_text = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto decoded = decode_first(text.substr(offset));
    // An ill-formed byte is text of its own: its neighbours are read anew.
    const std::size_t next = offset + (decoded ? decoded->length : 1);
    if (!decoded || !is_white_space(decoded->value)) {
      if (!seen_text) {
        start = offset;
        seen_text = true;
      }
      end = next;
    }
    offset = next;
  }
  return text.substr(start, end - start);
}

std::string show_control_characters(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  // Two digits suffice because the codes passed here stay below 0x100.
  const auto show = [&](unsigned code) {
    shown += "\\x";
    shown += kHexDigits[code >> 4U];
    shown += kHexDigits[code & 0xFU];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
    if (byte < 0x20U || byte == 0x7FU) {
      show(byte);
    } else if (byte == 0xC2U && next >= 0x80U && next <= 0x9FU) {
      // After C2 the second byte equals the code point: C2 9B is U+009B and shows as "\x9b". A
      // byte from 80 to 9F after another lead belongs to some other character and stays as it is.
      show(next);
      // The second byte is already shown, so the loop must not meet it again.
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace result_and_text
