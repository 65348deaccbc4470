// The engine's Unicode text rules, over ICU. Texts are UTF-8 byte strings;
// the helpers that need no Unicode data are in result_and_text/text.hpp.
#pragma once

#include <cstddef>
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

// The bytes as UTF-8 text, each ill-formed sequence (maximal subpart)
// replaced by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Number of Unicode code points in valid UTF-8 text.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

}  // namespace web_orvik_engine
