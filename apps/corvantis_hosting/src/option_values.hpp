// The values of one subcommand's options, as the parser has checked them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subcommand_texts.hpp"

namespace corvantis_hosting {

// Read by the options' long names. A name that the subcommand does not
// declare, or a read that does not fit the option (text() of an option
// without a value, number() of a text option), is a bug of the subcommand:
// it throws std::logic_error, and the table's test builds every subcommand.
class OptionValues {
 public:
  // `values` holds, in the order of `options`, the typed text, or the
  // default when the option was not given, or nullopt when it has none; a
  // flag's is the empty text when it was given and nullopt otherwise.
  OptionValues(std::span<const OptionSpec> options, std::vector<std::optional<std::string>> values);

  [[nodiscard]] const std::optional<std::string>& optional_text(std::string_view long_name) const;
  [[nodiscard]] const std::string& text(std::string_view long_name) const;
  // The value of a kUnsignedDecimal option, which the parser has checked.
  [[nodiscard]] std::uint64_t number(std::string_view long_name) const;
  // Whether the flag was given.
  [[nodiscard]] bool flag(std::string_view long_name) const;

 private:
  [[nodiscard]] std::size_t index_of(std::string_view long_name) const;

  std::span<const OptionSpec> options_;
  std::vector<std::optional<std::string>> values_;
};

}  // namespace corvantis_hosting
