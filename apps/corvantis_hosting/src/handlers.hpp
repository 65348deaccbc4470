// The handlers of the subcommands, and the hint of a bare invocation. Each
// handler prints its report, line by line, on `out` and returns the first
// engine error, after which it prints nothing more.
#pragma once

#include "async_runtime/runtime.hpp"
#include "cli.hpp"
#include "console.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting {

using web_orvik_engine::HostingFleet;

void print_hint(Console& out);

web_orvik_engine::Status handle_status(HostingFleet& fleet, const command::Status& options,
                                       Console& out);
web_orvik_engine::Status handle_vhost(HostingFleet& fleet, const command::Vhost& options,
                                      Console& out);
web_orvik_engine::Status handle_jail(HostingFleet& fleet, const command::Jail& options,
                                     Console& out);
web_orvik_engine::Status handle_worker(HostingFleet& fleet, const command::Worker& options,
                                       Console& out);
web_orvik_engine::Status handle_deploy(HostingFleet& fleet, const command::Deploy& options,
                                       Console& out);
web_orvik_engine::Status handle_backup(HostingFleet& fleet, const command::Backup& options,
                                       Console& out);
web_orvik_engine::Status handle_mesh(HostingFleet& fleet, const command::Mesh& options,
                                     Console& out);
// The demonstration across all ten sub-engines. Throws FatalError when the
// mesh step finds no node.
web_orvik_engine::Status handle_demo(HostingFleet& fleet, const command::Demo& options,
                                     Console& out);
web_orvik_engine::Status handle_mcp(HostingFleet& fleet, const command::Mcp& options, Console& out);
// Reads the announcement and, when it names a newer version, lets the
// self-update facility replace the program on `runtime`'s workers, waiting
// for its outcome. Throws ReportedFailure after a failure and its causes are
// on standard error, and async_runtime::StartError when the workers cannot
// be started. In a build that a package manager updates, it only fails,
// pointing to that manager. Each program links one of the two definitions.
web_orvik_engine::Status handle_update(HostingFleet& fleet, const command::Update& options,
                                       Console& out, async_runtime::Runtime& runtime);

}  // namespace corvantis_hosting
