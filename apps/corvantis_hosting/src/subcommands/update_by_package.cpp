// The update subcommand of a build that a package manager installs and
// updates: it refuses and points to that manager, so that the manager's
// record of the program's file is never contradicted. Such a build carries
// none of the self-update facility (nor its TLS, JSON and URL libraries).
#include <fmt/core.h>

#include <string>
#include <string_view>

#include "build_info/build_info.hpp"
#include "subcommands/update.hpp"

namespace corvantis_hosting {

web_orvik_engine::Status command::Update::run(web_orvik_engine::HostingFleet& /*fleet*/,
                                              Console& /*out*/,
                                              async_runtime::Runtime& /*runtime*/) const {
  const std::string_view package = build_info::managing_package();
  std::string how;
  if (check) {
    how = fmt::format("apt checks for its updates: apt-get update && apt list --upgradable {}",
                      package);
  } else if (rollback) {
    how = fmt::format(
        "apt puts back an earlier version: apt-get install {}=<version> (apt list -a {} lists "
        "them)",
        package, package);
  } else {
    how = fmt::format("is updated with apt: apt-get update && apt-get install --only-upgrade {}",
                      package);
  }
  return web_orvik_engine::EngineError{
      fmt::format("corvantis-hosting is managed by the Debian package {} and {}", package, how)};
}

}  // namespace corvantis_hosting
