// The reports of the subcommands. Each prints its lines, in order, on `out`
// and returns the first engine error, after which it prints nothing more.
#pragma once

#include "cli.hpp"
#include "console.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting {

using web_orvik_engine::HostingFleet;
using web_orvik_engine::Status;

void print_hint(Console& out);
void print_status_report(const HostingFleet& fleet, Console& out);
void print_mcp_ready(Console& out);

Status handle_vhost(HostingFleet& fleet, const command::Vhost& options, Console& out);
Status handle_jail(HostingFleet& fleet, const command::Jail& options, Console& out);
Status handle_worker(HostingFleet& fleet, const command::Worker& options, Console& out);
Status handle_deploy(HostingFleet& fleet, const command::Deploy& options, Console& out);
Status handle_backup(HostingFleet& fleet, const command::Backup& options, Console& out);
Status handle_mesh(HostingFleet& fleet, const command::Mesh& options, Console& out);

// The demonstration across all ten sub-engines. Throws FatalError when the
// mesh step finds no node.
Status run_demo(HostingFleet& fleet, Console& out);

}  // namespace corvantis_hosting
