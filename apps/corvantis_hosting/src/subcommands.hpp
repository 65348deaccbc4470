// The one table of subcommands, made from FleetCommand's alternatives. The
// parser, the help texts, the dispatch, the manual page and the shell
// completions are all derived from it, so a subcommand exists everywhere or
// nowhere.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "async_runtime/runtime_fwd.hpp"
#include "console.hpp"
#include "fleet_command.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting {

// Performs one subcommand on the fleet, printing its report on `out`. The
// process's runtime is there for the subcommands that start background work.
using Handler = web_orvik_engine::Status (*)(web_orvik_engine::HostingFleet& fleet,
                                             const FleetCommand& command, Console& out,
                                             async_runtime::Runtime& runtime);

// A subcommand's texts, with the two steps that its record's unit supplies.
struct SubcommandSpec : SubcommandTexts {
  // Builds the subcommand's FleetCommand alternative from values that the
  // parser has checked against options().
  FleetCommand (*make)(const OptionValues& values) = nullptr;
  Handler handle = nullptr;
};

// Every subcommand, in the order of FleetCommand's alternatives, which is
// also the order of the help listing.
[[nodiscard]] std::span<const SubcommandSpec> subcommands();

// The row of `name`, or nullptr.
[[nodiscard]] const SubcommandSpec* find_subcommand(std::string_view name);

// The row that handles `command`.
[[nodiscard]] const SubcommandSpec& subcommand_of(const FleetCommand& command);

}  // namespace corvantis_hosting
