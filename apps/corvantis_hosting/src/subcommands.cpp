#include "subcommands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "handlers.hpp"
#include "result_and_text/text.hpp"
#include "web_orvik_engine/settings.hpp"

namespace corvantis_hosting {
namespace {

using web_orvik_engine::kDefaultAppDomain;

// The regions that the documentation shows; any other text is routed too.
constexpr std::string_view kDocumentedRegions[] = {"Asia-South", "EU-West", "US-East"};

// A rollback reads no announcement; a check changes nothing.
constexpr std::string_view kCheckExcludes[] = {"rollback"};
constexpr std::string_view kRollbackExcludes[] = {"check", "from"};

// Where `Command` stands among FleetCommand's alternatives.
template <class Command, std::size_t kIndex = 0>
constexpr std::size_t alternative_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<kIndex, FleetCommand>, Command>) {
    return kIndex;
  } else {
    return alternative_index<Command, kIndex + 1>();
  }
}

template <class Command>
Command no_options(const OptionValues& /*values*/) {
  return {};
}

// A row whose record, filling and handler all work on `Command`, so that
// another subcommand's handler cannot be put in its place. `handle` takes
// the fleet, the record and the output, and the runtime after them when it
// starts background work.
template <class Command, auto handle, Command (*fill)(const OptionValues&) = no_options<Command>>
constexpr SubcommandSpec row(SubcommandSpec subcommand) {
  subcommand.make = [](const OptionValues& values) -> FleetCommand { return fill(values); };
  subcommand.handle = [](HostingFleet& fleet, const FleetCommand& command, Console& out,
                         async_runtime::Runtime& runtime) -> web_orvik_engine::Status {
    if constexpr (std::is_invocable_v<decltype(handle), HostingFleet&, const Command&, Console&,
                                      async_runtime::Runtime&>) {
      return handle(fleet, std::get<Command>(command), out, runtime);
    } else {
      return handle(fleet, std::get<Command>(command), out);
    }
  };
  subcommand.alternative = alternative_index<Command>();
  return subcommand;
}

// The subcommands, in the listing order, which is the order of FleetCommand's
// alternatives. A new subcommand takes three steps:
//   1. its record, a struct that is an alternative of FleetCommand (cli.hpp);
//   2. its row here: its texts, its options and how its record is filled
//      from their values;
//   3. its report function, declared in handlers.hpp.
// Everything else (parser, help texts, dispatch, manual page, completions)
// follows from the row.
constexpr SubcommandSpec kSubcommands[] = {
    row<command::Status, handle_status>({
        .name = "status",
        .about = "Display hosting fleet telemetry, active virtual hosts, and resource quotas",
        .example = "corvantis-hosting status",
    }),
    row<command::Vhost, handle_vhost,
        [](const OptionValues& values) {
          return command::Vhost{.domain = values.optional_text("domain"),
                                .root = values.optional_text("root")};
        }>({
        .name = "vhost",
        .about = "Register or list virtual hosts on the multi-tenant VPS",
        .example = "corvantis-hosting vhost --domain shop.example --root /srv/shop",
        .option_slots = {{
            {.short_name = 'd',
             .long_name = "domain",
             .value_name = "DOMAIN",
             .default_value = std::nullopt,
             .description = "Domain of the virtual host to register; lists the hosts without "
                            "--root"},
            {.short_name = 'r',
             .long_name = "root",
             .value_name = "ROOT",
             .default_value = std::nullopt,
             .description = "Document root of the virtual host to register; lists the hosts "
                            "without --domain",
             .completion = ValueCompletion::kFileNames},
        }},
    }),
    row<command::Jail, handle_jail,
        [](const OptionValues& values) {
          return command::Jail{.name = values.text("name"),
                               .memory_mb = values.number("memory-mb")};
        }>({
        .name = "jail",
        .about = "Inspect or create Linux cgroups v2 resource isolation jail",
        .example = "corvantis-hosting jail --name tenant_b --memory-mb 2048",
        .option_slots = {{
            {.short_name = 'n',
             .long_name = "name",
             .value_name = "NAME",
             .default_value = "default_tenant_jail",
             .description = "Name of the jail to configure"},
            {.short_name = 'm',
             .long_name = "memory-mb",
             .value_name = "MEMORY_MB",
             .default_value = "1024",
             .type = ValueType::kUnsignedDecimal,
             .description = "Hard memory limit of the jail in MB, a decimal number"},
        }},
    }),
    row<command::Worker, handle_worker,
        [](const OptionValues& values) { return command::Worker{.route = values.text("route")}; }>({
        .name = "worker",
        .about = "Execute sub-50us WebAssembly micro-edge serverless invocation",
        .example = "corvantis-hosting worker --route /api/v2/login",
        .option_slots = {{
            {.short_name = 'r',
             .long_name = "route",
             .value_name = "ROUTE",
             .default_value = "/api/v1/auth",
             .description = "Route that the edge worker is bound to and invoked on"},
        }},
    }),
    row<command::Deploy, handle_deploy,
        [](const OptionValues& values) {
          return command::Deploy{.domain = values.text("domain")};
        }>({
        .name = "deploy",
        .about = "Flip blue/green production deployment slot with zero downtime",
        .example = "corvantis-hosting deploy --domain shop.example",
        .option_slots = {{
            {.short_name = 'd',
             .long_name = "domain",
             .value_name = "DOMAIN",
             .default_value = kDefaultAppDomain,
             .description = "Domain whose blue and green slots are registered and flipped"},
        }},
    }),
    row<command::Backup, handle_backup,
        [](const OptionValues& values) {
          return command::Backup{.domain = values.text("domain")};
        }>({
        .name = "backup",
        .about = "Create 2-second zstd encrypted hot-snapshot backup",
        .example = "corvantis-hosting backup --domain shop.example",
        .option_slots = {{
            {.short_name = 'd',
             .long_name = "domain",
             .value_name = "DOMAIN",
             .default_value = kDefaultAppDomain,
             .description = "Domain of the site to snapshot"},
        }},
    }),
    row<command::Mesh, handle_mesh,
        [](const OptionValues& values) { return command::Mesh{.region = values.text("region")}; }>({
        .name = "mesh",
        .about = "Query lowest-latency edge node in the Anycast mesh",
        .example = "corvantis-hosting mesh --region EU-West",
        .option_slots = {{
            {.short_name = 'r',
             .long_name = "region",
             .value_name = "REGION",
             .default_value = "Asia-South",
             .description = "Client region to route, matched by keyword whatever its letter case",
             .completion = ValueCompletion::kSuggestions,
             .suggestions = kDocumentedRegions},
        }},
    }),
    row<command::Demo, handle_demo>({
        .name = "demo",
        .about =
            "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines",
        .example = "corvantis-hosting demo",
    }),
    row<command::Mcp, handle_mcp>({
        .name = "mcp",
        .about = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
        .example = "corvantis-hosting mcp",
    }),
    // No default for --from: the build's announcement URL may differ from
    // build to build, and the help texts and manual page may not.
    row<command::Update, handle_update,
        [](const OptionValues& values) {
          return command::Update{.from = values.optional_text("from"),
                                 .check = values.flag("check"),
                                 .rollback = values.flag("rollback")};
        }>({
        .name = "update",
        .about = "Download, verify and install the newer release that an announcement names",
        .example = "corvantis-hosting update --from https://updates.example/latest.json",
        .option_slots = {{
            {.short_name = 'f',
             .long_name = "from",
             .value_name = "LOCATION",
             .default_value = std::nullopt,
             .description = "Where the update announcement is read: an https:// URL, a loopback "
                            "http:// URL or a file; without it, the announcement URL this build "
                            "was made with",
             .completion = ValueCompletion::kFileNames},
            {.short_name = 'c',
             .long_name = "check",
             .type = ValueType::kNone,
             .description = "Only say whether a newer version is announced, downloading "
                            "nothing: exit status 0 when up to date, 100 when there is one",
             .excludes = kCheckExcludes},
            {.short_name = 'r',
             .long_name = "rollback",
             .type = ValueType::kNone,
             .description = "Put the previous program (the .old backup) back in place, and stay "
                            "at that version until a newer one than the replaced is announced",
             .excludes = kRollbackExcludes},
        }},
    }),
};

constexpr bool one_row_per_alternative_in_order() {
  if (std::size(kSubcommands) != std::variant_size_v<FleetCommand>) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kSubcommands); ++i) {
    if (kSubcommands[i].alternative != i) {
      return false;
    }
  }
  return true;
}
static_assert(one_row_per_alternative_in_order(),
              "kSubcommands needs exactly one row for each FleetCommand alternative, in the "
              "order of the variant");

}  // namespace

OptionValues::OptionValues(std::span<const OptionSpec> options,
                           std::vector<std::optional<std::string>> values)
    : options_(options), values_(std::move(values)) {
  if (values_.size() != options_.size()) {
    throw std::logic_error("one value per option expected");
  }
}

std::size_t OptionValues::index_of(std::string_view long_name) const {
  const auto found =
      std::find_if(options_.begin(), options_.end(),
                   [long_name](const OptionSpec& option) { return option.long_name == long_name; });
  if (found == options_.end()) {
    throw std::logic_error(fmt::format("no option --{} in this subcommand", long_name));
  }
  return static_cast<std::size_t>(found - options_.begin());
}

const std::optional<std::string>& OptionValues::optional_text(std::string_view long_name) const {
  return values_[index_of(long_name)];
}

const std::string& OptionValues::text(std::string_view long_name) const {
  const std::optional<std::string>& value = optional_text(long_name);
  if (!value) {
    throw std::logic_error(fmt::format("--{} has no value and no default", long_name));
  }
  return *value;
}

std::uint64_t OptionValues::number(std::string_view long_name) const {
  if (options_[index_of(long_name)].type != ValueType::kUnsignedDecimal) {
    throw std::logic_error(fmt::format("--{} is not a number", long_name));
  }
  const auto number = result_and_text::parse_unsigned_decimal(text(long_name));
  if (!number) {
    throw std::logic_error(fmt::format("--{} was not checked", long_name));
  }
  return *number;
}

bool OptionValues::flag(std::string_view long_name) const {
  if (!is_flag(options_[index_of(long_name)])) {
    throw std::logic_error(fmt::format("--{} is not a flag", long_name));
  }
  return optional_text(long_name).has_value();
}

std::span<const SubcommandSpec> subcommands() { return kSubcommands; }

const SubcommandSpec* find_subcommand(std::string_view name) {
  const auto* found =
      std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                   [name](const SubcommandSpec& entry) { return entry.name == name; });
  return found == std::end(kSubcommands) ? nullptr : found;
}

const SubcommandSpec& subcommand_of(const FleetCommand& command) {
  return kSubcommands[command.index()];
}

}  // namespace corvantis_hosting
