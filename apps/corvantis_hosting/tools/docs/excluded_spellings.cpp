#include <fmt/core.h>

#include <algorithm>
#include <string>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {
namespace {

// Whether `first` and `second` may not be given together, as either says.
bool exclude_each_other(const OptionSpec& first, const OptionSpec& second) {
  const auto names = [](const OptionSpec& option, std::string_view name) {
    return std::find(option.excludes.begin(), option.excludes.end(), name) != option.excludes.end();
  };
  return names(first, second.long_name) || names(second, first.long_name);
}

}  // namespace

std::string excluded_spellings(const SubcommandSpec& row, const OptionSpec& option) {
  std::string spellings = fmt::format("-{} --{}", option.short_name, option.long_name);
  for (const OptionSpec& other : row.options()) {
    if (exclude_each_other(option, other)) {
      spellings += fmt::format(" -{} --{}", other.short_name, other.long_name);
    }
  }
  return spellings;
}

}  // namespace corvantis_hosting::docs
