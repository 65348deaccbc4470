// What a command line asks of the fleet: one subcommand's record. Each
// record is a unit of its own under subcommands/: its fields, its texts and
// options, how it is filled from their values, and its report.
#pragma once

#include <variant>

#include "subcommands/backup.hpp"
#include "subcommands/demo.hpp"
#include "subcommands/deploy.hpp"
#include "subcommands/jail.hpp"
#include "subcommands/mcp.hpp"
#include "subcommands/mesh.hpp"
#include "subcommands/status.hpp"
#include "subcommands/update.hpp"
#include "subcommands/vhost.hpp"
#include "subcommands/worker.hpp"

namespace corvantis_hosting {

// In the order of the help listing.
using FleetCommand =
    std::variant<command::Status, command::Vhost, command::Jail, command::Worker, command::Deploy,
                 command::Backup, command::Mesh, command::Demo, command::Mcp, command::Update>;

}  // namespace corvantis_hosting
