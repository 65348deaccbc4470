/*
 * Answers reads of a subcommand's option values by long name. The specs and the values are
 * parallel lists, so a read finds a position in the first and uses it in the second. An unknown
 * name or a read of the wrong kind throws std::logic_error.
 */
#include "option_values.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "result_and_text/text.hpp"

namespace corvantis_hosting {

// The specs are only viewed, so their array must outlive this object; the values are moved in and
// owned.
OptionValues::OptionValues(std::span<const OptionSpec> options,
                           std::vector<std::optional<std::string>> values)
    : options_(options), values_(std::move(values)) {
  // Later reads index values_ with a position found in options_ and check no bounds, so the
  // lengths must agree here.
  if (values_.size() != options_.size()) {
    throw std::logic_error("one value per option expected");
  }
}

std::size_t OptionValues::index_of(std::string_view long_name) const {
  const auto found =
      std::find_if(options_.begin(), options_.end(),
                   [long_name](const OptionSpec& option) { return option.long_name == long_name; });
  if (found == options_.end()) {
    throw std::logic_error(fmt::format("no option --{} in this subcommand", long_name));
  }
  return static_cast<std::size_t>(found - options_.begin());
}

const std::optional<std::string>& OptionValues::optional_text(std::string_view long_name) const {
  return values_[index_of(long_name)];
}

const std::string& OptionValues::text(std::string_view long_name) const {
  const std::optional<std::string>& value = optional_text(long_name);
  if (!value) {
    throw std::logic_error(fmt::format("--{} has no value and no default", long_name));
  }
  return *value;
}

std::uint64_t OptionValues::number(std::string_view long_name) const {
  // Tested before the value is looked at, so a text option is refused even when its value happens
  // to be digits.
  if (options_[index_of(long_name)].type != ValueType::kUnsignedDecimal) {
    throw std::logic_error(fmt::format("--{} is not a number", long_name));
  }
  // Only text is stored, so the number is parsed anew on each call.
  const auto number = result_and_text::parse_unsigned_decimal(text(long_name));
  if (!number) {
    throw std::logic_error(fmt::format("--{} was not checked", long_name));
  }
  return *number;
}

bool OptionValues::flag(std::string_view long_name) const {
  if (!is_flag(options_[index_of(long_name)])) {
    throw std::logic_error(fmt::format("--{} is not a flag", long_name));
  }
  return optional_text(long_name).has_value();
}

}  // namespace corvantis_hosting
