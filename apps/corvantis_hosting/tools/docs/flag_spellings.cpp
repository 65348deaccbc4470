/*
 * Joins the short and long spelling of each option that is_flag accepts, in the row's order,
 * skipping options that take a value.
 */
#include <fmt/format.h>

#include <string>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {

std::string flag_spellings(const SubcommandSpec& row) {
  std::string spellings;
  for (const OptionSpec& option : row.options()) {
    if (is_flag(option)) {
      spellings += fmt::format(" -{} --{}", option.short_name, option.long_name);
    }
  }
  return spellings;
}

}  // namespace corvantis_hosting::docs
