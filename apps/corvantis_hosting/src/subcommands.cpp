#include "subcommands.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <variant>

namespace corvantis_hosting {
namespace {

// The row of one record. A record without options has no from_values(); a
// report that starts background work takes the runtime after the output.
template <class Command>
constexpr SubcommandSpec row_of() {
  static_assert(
      Command::kTexts.options().empty() ||
          requires(const OptionValues& values) { Command::from_values(values); },
      "a subcommand with options fills its record in from_values()");
  SubcommandSpec row{Command::kTexts};
  row.make = [](const OptionValues& values) -> FleetCommand {
    if constexpr (requires { Command::from_values(values); }) {
      return Command::from_values(values);
    } else {
      return Command{};
    }
  };
  row.handle = [](web_orvik_engine::HostingFleet& fleet, const FleetCommand& command, Console& out,
                  async_runtime::Runtime& runtime) -> web_orvik_engine::Status {
    const auto& record = std::get<Command>(command);
    if constexpr (requires { record.run(fleet, out, runtime); }) {
      return record.run(fleet, out, runtime);
    } else {
      return record.run(fleet, out);
    }
  };
  return row;
}

template <std::size_t... kIndex>
constexpr std::array<SubcommandSpec, sizeof...(kIndex)> rows_of(
    std::index_sequence<kIndex...> /*alternatives*/) {
  return {row_of<std::variant_alternative_t<kIndex, FleetCommand>>()...};
}

// A new subcommand is its unit under subcommands/ and its line in
// FleetCommand; everything else (parser, help texts, dispatch, manual page,
// completions) follows from the row made here.
constexpr auto kSubcommands =
    rows_of(std::make_index_sequence<std::variant_size_v<FleetCommand>>());

}  // namespace

std::span<const SubcommandSpec> subcommands() { return kSubcommands; }

const SubcommandSpec* find_subcommand(std::string_view name) {
  const auto* found =
      std::find_if(kSubcommands.begin(), kSubcommands.end(),
                   [name](const SubcommandSpec& entry) { return entry.name == name; });
  return found == kSubcommands.end() ? nullptr : found;
}

const SubcommandSpec& subcommand_of(const FleetCommand& command) {
  return kSubcommands[command.index()];
}

}  // namespace corvantis_hosting
