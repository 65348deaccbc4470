// Unicode text helpers shared by the engine and the console front end. Texts
// are UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web_orvik_engine {

// Unicode default full lower-case mapping without locale tailoring (final
// sigma rule included). Invalid UTF-8 sequences are copied through unchanged.
// Throws std::runtime_error only when ICU itself fails (an ICU built without
// its case tables): a fault of the build, never of the text.
[[nodiscard]] std::string lower_case(std::string_view text);

// Unicode default full upper-case mapping without locale tailoring; fails as
// lower_case does.
[[nodiscard]] std::string upper_case(std::string_view text);

// Splits at every character with the Unicode White_Space property, drops the
// empty pieces and joins the rest with single spaces.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

// The text without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// One or more decimal digits after at most one "+", leading zeros allowed,
// read as an unsigned 64-bit number; nullopt for anything else or overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence (maximal subpart)
// replaced by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The text with each control character shown as "\xNN" (two lower-case hex
// digits of its code): C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F).
// Everything else, ill-formed bytes included, comes back unchanged, so that
// a text that came from outside cannot move the cursor, recolour a terminal
// or pass for a line of its own.
[[nodiscard]] std::string show_control_characters(std::string_view text);

// Number of Unicode code points in valid UTF-8 text.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

}  // namespace web_orvik_engine
