/*
 * Joins the table's names into one string, a newline after each, the last included.
 */
#include <string>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {

std::string subcommand_names() {
  std::string names;
  for (const SubcommandSpec& row : subcommands()) {
    names += row.name;
    names += '\n';
  }
  return names;
}

}  // namespace corvantis_hosting::docs
