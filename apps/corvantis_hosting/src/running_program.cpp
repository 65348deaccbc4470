/*
 * Formats the fixed program name with the version and flavour that build_info reports.
 */
#include "running_program.hpp"

#include <fmt/core.h>

#include "build_info/build_info.hpp"

namespace corvantis_hosting {

std::string running_program() {
  return fmt::format("corvantis-hosting {} ({})", build_info::program_version(),
                     build_info::program_flavour());
}

}  // namespace corvantis_hosting
