// The main task: parse, build and seed the fleet, perform one subcommand.
#pragma once

#include <span>

#include "async_runtime/runtime_fwd.hpp"
#include "cli.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting {

// Performs the parsed command on a freshly seeded fleet, printing its report
// on `out`; background work goes to `runtime`. Returns the first engine
// error unchanged; throws FatalError on a fatal internal error or when `out`
// cannot be written, and async_runtime::StartError when the runtime's
// workers are needed and cannot be started.
web_orvik_engine::Status run_command(const Cli& cli, Console& out, async_runtime::Runtime& runtime);

// What performs an accepted command line: run_command, or a stand-in.
using CommandRunner = web_orvik_engine::Status (*)(const Cli& cli, Console& out,
                                                   async_runtime::Runtime& runtime);

// The whole run for the words after the program name: help texts go to `out`,
// usage errors and "Error: <message>" to `err`. Returns the exit status that
// the run comes to; throws FatalError when `out` cannot be written. A failure
// to write on `err` leaves the status as it was: there is nowhere left to
// report it.
ExitStatus run_main_task(std::span<const char* const> words, Console& out, Console& err,
                         async_runtime::Runtime& runtime, CommandRunner run = run_command);

}  // namespace corvantis_hosting
