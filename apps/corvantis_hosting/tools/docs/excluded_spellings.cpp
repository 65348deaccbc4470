/*
 * Works out which options of a subcommand rule each other out, and gives the result as pointers or
 * as one line of spellings. An exclusion needs to be stated by just one of the two options to
 * count for both.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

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

std::vector<const OptionSpec*> excluding_options(const SubcommandSpec& row,
                                                 const OptionSpec& option) {
  // The option comes first even when it excludes nothing; callers rely on that place for its own
  // names. The pointers borrow from the row and the argument, which must outlive the result.
  std::vector<const OptionSpec*> options = {&option};
  for (const OptionSpec& other : row.options()) {
    if (exclude_each_other(option, other)) {
      options.push_back(&other);
    }
  }
  return options;
}

std::string excluded_spellings(const SubcommandSpec& row, const OptionSpec& option) {
  std::vector<std::string> spellings;
  for (const OptionSpec* excluding : excluding_options(row, option)) {
    spellings.push_back(fmt::format("-{} --{}", excluding->short_name, excluding->long_name));
  }
  return fmt::format("{}", fmt::join(spellings, " "));
}

}  // namespace corvantis_hosting::docs
