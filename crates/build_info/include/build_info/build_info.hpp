// What a build of the program is: its version and the update settings it
// was configured with. Each lives in one small generated source, so that a
// build of another version or with other settings recompiles only that.
#pragma once

#include <string_view>

namespace build_info {

// The program's version, "0.1.0": the project's version in CMake.
[[nodiscard]] std::string_view program_version();

// What kind of build this is, as its identity note says: "standalone" for
// the program that updates itself, "package" for one that a package manager
// updates.
[[nodiscard]] std::string_view program_flavour();

// Where `update` reads the announcement when no --from is given (the build
// setting CORVANTIS_UPDATE_ANNOUNCEMENT_URL); empty when there is none.
[[nodiscard]] std::string_view default_announcement_url();

// The name of the package whose package manager updates the program (the
// build setting CORVANTIS_MANAGED_BY_PACKAGE, "corvantis-hosting" in the
// Debian package); empty for the standalone program, which updates itself.
[[nodiscard]] std::string_view managing_package();

// Every program that links this library carries its identity note
// (self_update/program_identity.hpp): "corvantis-hosting", its version, and
// "standalone" or, when a package manager updates it, "package".

}  // namespace build_info
