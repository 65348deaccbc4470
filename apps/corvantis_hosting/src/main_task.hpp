// The main task: parse, build and seed the fleet, perform one subcommand.
#pragma once

#include <span>

#include "cli.hpp"
#include "console.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting {

// Performs the parsed command on a freshly seeded fleet, printing its report
// on `out`. Returns the first engine error unchanged; throws FatalError on a
// fatal internal error.
web_orvik_engine::Status run_command(const Cli& cli, Console& out);

// The whole run for the words after the program name: help and usage errors
// are printed here. Returns the process exit status.
int run_main_task(std::span<const char* const> words, Console& out, Console& err);

}  // namespace corvantis_hosting
