/*
 * Folds UTF-8 text to lower or upper case, squeezes its white space, replaces ill-formed bytes and
 * counts code points. The case functions shift bytes directly when the whole text is ASCII and
 * hand it to ICU otherwise. The white-space and repair functions walk the text with U8_NEXT, which
 * moves an offset past one code point and gives a negative value for an ill-formed sequence. No
 * state is kept between calls.
 */
#include "web_orvik_engine/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace web_orvik_engine {
namespace {

// U+FFFD as three UTF-8 bytes, so a repaired text can be longer than its input.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Empty text counts as ASCII. The cast matters where char is signed: a byte such as 0xC3 would be
// negative there and pass the comparison.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU walks UTF-8 with int32_t offsets. Engine texts come from the command
// line and built-in samples, far below 2 GiB.
std::int32_t icu_length(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

// ASCII text needs no case tables: letters in [first, last] shift to `to`.
std::string map_ascii(std::string_view text, char first, char last, char to) {
  std::string mapped(text);
  for (char& c : mapped) {
    if (c >= first && c <= last) {
      // With 'A', 'Z' and 'a', the letter 'Q' becomes 'Q' - 'A' = 16, then 'a' + 16 = 'q'.
      c = static_cast<char>(c - first + to);
    }
  }
  return mapped;
}

using IcuCaseMapping = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&,
                                icu::Edits*, UErrorCode&);

std::string map_case(std::string_view text, IcuCaseMapping mapping) {
  std::string mapped;
  // The length is a capacity hint, not a limit: a mapped text may be longer than its source.
  icu::StringByteSink<std::string> sink(&mapped, icu_length(text));
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root: no language-specific tailoring, and no
  // data package to load. A failure means an ICU without its case tables:
  // loudly wrong, never a silently unmapped text.
  mapping("", 0, icu::StringPiece(text.data(), icu_length(text)), sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU case mapping failed: ") + u_errorName(status));
  }
  return mapped;
}

// Sets next to the start of the following code point whether or not this one is white space, so
// the caller's loop moves on. The offset must lie inside the text.
bool is_white_space(std::string_view text, std::int32_t& offset, std::int32_t& next) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t first = bytes[offset];
  if (first < 0x80) {
    next = offset + 1;
    return first == ' ' || (first >= '\t' && first <= '\r');
  }
  UChar32 code_point = 0;
  next = offset;
  U8_NEXT(bytes, next, icu_length(text), code_point);
  // An ill-formed sequence is not white space, so it is kept as content.
  return code_point >= 0 && u_isUWhiteSpace(code_point) != 0;
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    return map_ascii(text, 'A', 'Z', 'a');
  }
  return map_case(text, &icu::CaseMap::utf8ToLower);
}

std::string upper_case(std::string_view text) {
  if (is_ascii(text)) {
    return map_ascii(text, 'a', 'z', 'A');
  }
  return map_case(text, &icu::CaseMap::utf8ToUpper);
}

std::string collapse_white_space(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool separator_pending = false;
  std::int32_t offset = 0;
  const std::int32_t length = icu_length(text);
  while (offset < length) {
    std::int32_t next = 0;
    if (is_white_space(text, offset, next)) {
      // White space before the first content leaves nothing pending, and a separator still pending
      // at the end is never written: "  a \t b " becomes "a b".
      separator_pending = !collapsed.empty();
    } else {
      if (separator_pending) {
        collapsed.push_back(' ');
        separator_pending = false;
      }
      // Copies the source bytes unchanged, ill-formed ones included.
      collapsed.append(
          text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(next - offset)));
    }
    offset = next;
  }
  return collapsed;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int32_t length = icu_length(bytes);
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 code_point = 0;
    U8_NEXT(data, offset, length, code_point);
    if (code_point < 0) {
      text.append(kReplacementCharacter);
    } else {
      text.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
  }
  return text;
}

std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts the bytes that do not have the continuation form 10xxxxxx. For "é", C3 A9, the first
    // counts and the second does not, giving 1.
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

}  // namespace web_orvik_engine
