// The text form that signed statements, key documents and the trust state
// share: a first line that names the form and its version, then lines of a
// key, one space and a value, each ended by a line feed. Nothing here
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "self_update/update_error.hpp"

namespace self_update {

// One line after the first: the views point into the text.
struct LineField {
  std::string_view key;
  std::string_view value;
  std::size_t line = 0;  // counted from 1, the first line included
};

// The lines of `text` after `first_line`, in order. `what` names the text
// in the errors ("the statement"). Fails when the text does not begin with
// `first_line`, when a line is not ended by a line feed, or is not a key of
// lower-case letters, digits and underscores, one space and a value without
// control characters.
[[nodiscard]] UpdateResult<std::vector<LineField>> read_line_text(std::string_view text,
                                                                  std::string_view first_line,
                                                                  std::string_view what);

// The values of the known keys of a text, each key's in the order of its
// lines.
using FieldValues = std::map<std::string_view, std::vector<std::string_view>>;

// What a known key may do.
struct FieldRule {
  std::string_view key;
  bool required = true;
  bool repeats = false;
};

// The values of the known keys, each key's in the order of its lines; a
// line of an unknown key is passed over, so that later versions may add
// lines. Fails when a required key has no line, or a key that does not
// repeat has two.
[[nodiscard]] UpdateResult<FieldValues> known_fields(const std::vector<LineField>& fields,
                                                     std::span<const FieldRule> rules,
                                                     std::string_view what);

// A value that is a decimal number: digits only, no leading zero but for 0
// itself, within 64 bits. Fails naming `key` and `what`.
[[nodiscard]] UpdateResult<std::uint64_t> decimal_field(std::string_view value,
                                                        std::string_view key,
                                                        std::string_view what);

// Reads the first value of each key of `targets` (one that `fields` holds)
// into the number beside it, as decimal_field() does.
[[nodiscard]] UpdateResult<void> read_decimal_fields(
    const FieldValues& fields,
    std::initializer_list<std::pair<std::string_view, std::uint64_t*>> targets,
    std::string_view what);

// Whether `text` is 64 lower-case hexadecimal digits, as a key or a digest
// is written in these texts.
[[nodiscard]] bool is_lower_hex_64(std::string_view text);

}  // namespace self_update
