// Text helpers that the engine and the updater share. Texts are UTF-8 byte
// strings; nothing here needs Unicode data beyond the short tables it holds,
// and nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace result_and_text {

// One or more decimal digits after at most one "+", leading zeros allowed,
// read as an unsigned 64-bit number; nullopt for anything else or overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The bytes as lower-case hexadecimal digits, two per byte.
[[nodiscard]] std::string lower_hex(std::span<const unsigned char> bytes);

// The text with A to Z lower-cased and every other byte unchanged: the rule
// for URL schemes and host names, which Unicode case mapping must not touch.
[[nodiscard]] std::string ascii_lower_case(std::string_view text);

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// past U+10FFFF, no truncated sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property (Unicode 15:
// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000).
[[nodiscard]] bool is_white_space(char32_t code_point);

// The text without leading and trailing White_Space characters. Ill-formed
// bytes count as text, never as white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The text with each control character shown as "\xNN" (two lower-case hex
// digits of its code): C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F).
// Everything else, ill-formed bytes included, comes back unchanged, so that
// a text that came from outside cannot move the cursor, recolour a terminal
// or pass for a line of its own.
[[nodiscard]] std::string show_control_characters(std::string_view text);

}  // namespace result_and_text
