/*
 * Turns line-based text into checked fields in two passes and then reads single values from them.
 * read_line_text() judges the form of each line without knowing which keys exist; known_fields()
 * applies the caller's rules and groups the values by key. Both hand on views into the caller's
 * text, which must outlive the fields and the map.
 */
#include "verify/line_text.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "result_and_text/text.hpp"

namespace self_update {
namespace {

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, thus
// below 0x20, and pass for a control character.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20U || byte == 0x7fU;
}

}  // namespace

UpdateResult<std::vector<LineField>> read_line_text(std::string_view text,
                                                    std::string_view first_line,
                                                    std::string_view what) {
  std::vector<LineField> fields;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    // Catches a text cut off within its last line, which could otherwise pass with a shortened
    // value.
    if (end == std::string_view::npos) {
      return UpdateError(fmt::format("line {} of {} is not ended by a line feed", number, what));
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (number == 1) {
      if (line != first_line) {
        return UpdateError(fmt::format("{} does not begin with the line \"{}\"", what, first_line));
      }
      continue;
    }
    // Only the first space separates, so "name a b" has the value "a b". A line without a space
    // gets an empty value and is refused below, as a blank line is.
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key.empty() || value.empty() || !std::all_of(key.begin(), key.end(), is_key_character)) {
      return UpdateError(fmt::format("line {} of {} is not a key, one space and a value: {}",
                                     number, what, result_and_text::show_control_characters(line)));
    }
    if (std::any_of(value.begin(), value.end(), is_control)) {
      return UpdateError(fmt::format("line {} of {} holds a control character: {}", number, what,
                                     result_and_text::show_control_characters(line)));
    }
    fields.push_back({key, value, number});
  }
  if (number == 0) {
    return UpdateError(fmt::format("{} is empty", what));
  }
  return fields;
}

UpdateResult<FieldValues> known_fields(const std::vector<LineField>& fields,
                                       std::span<const FieldRule> rules, std::string_view what) {
  FieldValues known;
  for (const LineField& field : fields) {
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const FieldRule& each) { return each.key == field.key; });
    if (rule == rules.end()) {
      continue;
    }
    // The lookup creates the entry, so an empty list means that no earlier line had this key.
    std::vector<std::string_view>& values = known[field.key];
    if (!values.empty() && !rule->repeats) {
      return UpdateError(fmt::format("{} names {} twice (line {})", what, field.key, field.line));
    }
    values.push_back(field.value);
  }
  for (const FieldRule& rule : rules) {
    if (rule.required && !known.contains(rule.key)) {
      return UpdateError(fmt::format("{} has no line for {}", what, rule.key));
    }
  }
  return known;
}

UpdateResult<std::uint64_t> decimal_field(std::string_view value, std::string_view key,
                                          std::string_view what) {
  // Each number has one spelling: "0" passes by its length of 1, "007" fails for its leading zero,
  // and "+7" for a character that is not a digit.
  const std::optional<std::uint64_t> number =
      value.find_first_not_of("0123456789") == std::string_view::npos &&
              (value.size() == 1 || !value.starts_with('0'))
          ? result_and_text::parse_unsigned_decimal(value)
          : std::nullopt;
  if (!number) {
    return UpdateError(
        fmt::format("the {} of {} is not a decimal number of 64 bits: {}", key, what, value));
  }
  return *number;
}

// Stops at the first value that fails, with the targets before it already written, so a caller
// must not use them after an error. A key missing from `fields` makes at() throw.
UpdateResult<void> read_decimal_fields(
    const FieldValues& fields,
    std::initializer_list<std::pair<std::string_view, std::uint64_t*>> targets,
    std::string_view what) {
  for (const auto& [key, target] : targets) {
    const UpdateResult<std::uint64_t> number = decimal_field(fields.at(key).front(), key, what);
    if (!number) {
      return number.error();
    }
    *target = *number;
  }
  return {};
}

// Refusing upper-case digits lets callers compare two such texts as plain strings.
bool is_lower_hex_64(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  return text.size() == kDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace self_update
