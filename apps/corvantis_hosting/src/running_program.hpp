// How the program names itself to a person: its name, version and flavour.
#pragma once

#include <string>

namespace corvantis_hosting {

// "corvantis-hosting 0.1.0 (standalone)", or "(package)" for a build that a
// package manager updates: what this very build is, known without any
// network.
[[nodiscard]] std::string running_program();

}  // namespace corvantis_hosting
