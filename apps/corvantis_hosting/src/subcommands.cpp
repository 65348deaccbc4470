#include "subcommands.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "handlers.hpp"
#include "web_orvik_engine/settings.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {
namespace {

using web_orvik_engine::kDefaultAppDomain;

constexpr OptionSpec kVhostOptions[] = {
    {.short_name = 'd',
     .long_name = "domain",
     .value_name = "DOMAIN",
     .default_value = std::nullopt,
     .description = "Domain of the virtual host to register; lists the hosts without --root"},
    {.short_name = 'r',
     .long_name = "root",
     .value_name = "ROOT",
     .default_value = std::nullopt,
     .description = "Document root of the virtual host to register; lists the hosts without "
                    "--domain",
     .completion = ValueCompletion::kFileNames},
};

constexpr OptionSpec kJailOptions[] = {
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
};

constexpr OptionSpec kWorkerOptions[] = {
    {.short_name = 'r',
     .long_name = "route",
     .value_name = "ROUTE",
     .default_value = "/api/v1/auth",
     .description = "Route that the edge worker is bound to and invoked on"},
};

constexpr OptionSpec kDeployOptions[] = {
    {.short_name = 'd',
     .long_name = "domain",
     .value_name = "DOMAIN",
     .default_value = kDefaultAppDomain,
     .description = "Domain whose blue and green slots are registered and flipped"},
};

constexpr OptionSpec kBackupOptions[] = {
    {.short_name = 'd',
     .long_name = "domain",
     .value_name = "DOMAIN",
     .default_value = kDefaultAppDomain,
     .description = "Domain of the site to snapshot"},
};

// The regions that the documentation shows; any other text is routed too.
constexpr std::string_view kDocumentedRegions[] = {"Asia-South", "EU-West", "US-East"};

constexpr OptionSpec kMeshOptions[] = {
    {.short_name = 'r',
     .long_name = "region",
     .value_name = "REGION",
     .default_value = "Asia-South",
     .description = "Client region to route, matched by keyword whatever its letter case",
     .completion = ValueCompletion::kSuggestions,
     .suggestions = kDocumentedRegions},
};

// The parser has checked every value against its option, and every option
// with a default has its value.
command::Vhost make_vhost(OptionValues values) { return {.domain = values[0], .root = values[1]}; }
command::Jail make_jail(OptionValues values) {
  return {.name = values[0].value(),
          .memory_mb = web_orvik_engine::parse_unsigned_decimal(values[1].value()).value()};
}
command::Worker make_worker(OptionValues values) { return {.route = values[0].value()}; }
command::Deploy make_deploy(OptionValues values) { return {.domain = values[0].value()}; }
command::Backup make_backup(OptionValues values) { return {.domain = values[0].value()}; }
command::Mesh make_mesh(OptionValues values) { return {.region = values[0].value()}; }
template <class Command>
Command make_plain(OptionValues /*values*/) {
  return {};
}

Status handle_status(HostingFleet& fleet, const command::Status& /*options*/, Console& out) {
  print_status_report(fleet, out);
  return {};
}
Status handle_demo(HostingFleet& fleet, const command::Demo& /*options*/, Console& out) {
  return run_demo(fleet, out);
}
Status handle_mcp(HostingFleet& /*fleet*/, const command::Mcp& /*options*/, Console& out) {
  print_mcp_ready(out);
  return {};
}

template <class Command>
using TypedHandler = Status (*)(HostingFleet&, const Command&, Console&);

// A row whose builder and handler both work on `Command`, so that a handler
// of another subcommand cannot be put in its place.
template <class Command, Command (*make)(OptionValues), TypedHandler<Command> handle>
constexpr SubcommandSpec row(std::string_view name, std::string_view about,
                             std::span<const OptionSpec> options, std::string_view example) {
  return {
      .name = name,
      .about = about,
      .options = options,
      .example = example,
      .make = [](OptionValues values) -> FleetCommand { return make(values); },
      .handle = [](HostingFleet& fleet, const FleetCommand& command, Console& out) -> Status {
        return handle(fleet, std::get<Command>(command), out);
      },
  };
}

// One specialisation per FleetCommand alternative; an alternative without
// one does not compile.
template <class Command>
struct Row;

template <>
struct Row<command::Status> {
  static constexpr SubcommandSpec entry = row<command::Status, make_plain, handle_status>(
      "status", "Display hosting fleet telemetry, active virtual hosts, and resource quotas", {},
      "corvantis-hosting status");
};
template <>
struct Row<command::Vhost> {
  static constexpr SubcommandSpec entry = row<command::Vhost, make_vhost, handle_vhost>(
      "vhost", "Register or list virtual hosts on the multi-tenant VPS", kVhostOptions,
      "corvantis-hosting vhost --domain shop.example --root /srv/shop");
};
template <>
struct Row<command::Jail> {
  static constexpr SubcommandSpec entry = row<command::Jail, make_jail, handle_jail>(
      "jail", "Inspect or create Linux cgroups v2 resource isolation jail", kJailOptions,
      "corvantis-hosting jail --name tenant_b --memory-mb 2048");
};
template <>
struct Row<command::Worker> {
  static constexpr SubcommandSpec entry = row<command::Worker, make_worker, handle_worker>(
      "worker", "Execute sub-50us WebAssembly micro-edge serverless invocation", kWorkerOptions,
      "corvantis-hosting worker --route /api/v2/login");
};
template <>
struct Row<command::Deploy> {
  static constexpr SubcommandSpec entry = row<command::Deploy, make_deploy, handle_deploy>(
      "deploy", "Flip blue/green production deployment slot with zero downtime", kDeployOptions,
      "corvantis-hosting deploy --domain shop.example");
};
template <>
struct Row<command::Backup> {
  static constexpr SubcommandSpec entry = row<command::Backup, make_backup, handle_backup>(
      "backup", "Create 2-second zstd encrypted hot-snapshot backup", kBackupOptions,
      "corvantis-hosting backup --domain shop.example");
};
template <>
struct Row<command::Mesh> {
  static constexpr SubcommandSpec entry = row<command::Mesh, make_mesh, handle_mesh>(
      "mesh", "Query lowest-latency edge node in the Anycast mesh", kMeshOptions,
      "corvantis-hosting mesh --region EU-West");
};
template <>
struct Row<command::Demo> {
  static constexpr SubcommandSpec entry = row<command::Demo, make_plain, handle_demo>(
      "demo", "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines",
      {}, "corvantis-hosting demo");
};
template <>
struct Row<command::Mcp> {
  static constexpr SubcommandSpec entry = row<command::Mcp, make_plain, handle_mcp>(
      "mcp", "Launch Stdio JSON-RPC 2.0 AI MCP Bridge", {}, "corvantis-hosting mcp");
};

template <class... Commands>
constexpr auto rows_of(std::type_identity<std::variant<Commands...>> /*alternatives*/) {
  return std::array<SubcommandSpec, sizeof...(Commands)>{Row<Commands>::entry...};
}

// In the order of FleetCommand's alternatives, so that a command's index is
// its row.
constexpr auto kSubcommands = rows_of(std::type_identity<FleetCommand>{});

}  // namespace

std::span<const SubcommandSpec> subcommands() { return kSubcommands; }

const SubcommandSpec* find_subcommand(std::string_view name) {
  const auto* found =
      std::find_if(kSubcommands.begin(), kSubcommands.end(),
                   [name](const SubcommandSpec& entry) { return entry.name == name; });
  return found == kSubcommands.end() ? nullptr : found;
}

const SubcommandSpec& subcommand_of(const FleetCommand& command) {
  return kSubcommands.at(command.index());
}

}  // namespace corvantis_hosting
