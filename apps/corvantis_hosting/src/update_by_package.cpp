// The update subcommand of a build that a package manager installs and
// updates: it refuses and points to that manager, so that the manager's
// record of the program's file is never contradicted. Such a build carries
// none of the self-update facility (nor its TLS, JSON and URL libraries).
#include <fmt/format.h>

#include "build_info/build_info.hpp"
#include "handlers.hpp"

namespace corvantis_hosting {

web_orvik_engine::Status handle_update(HostingFleet& /*fleet*/, const command::Update& /*options*/,
                                       Console& /*out*/, async_runtime::Runtime& /*runtime*/) {
  return web_orvik_engine::EngineError{fmt::format(
      "corvantis-hosting is managed by the Debian package {0} and is updated with apt: apt-get "
      "update && apt-get install --only-upgrade {0}",
      build_info::managing_package())};
}

}  // namespace corvantis_hosting
