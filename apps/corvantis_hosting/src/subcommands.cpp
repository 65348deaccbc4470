#include "subcommands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "handlers.hpp"
#include "web_orvik_engine/settings.hpp"
#include "result_and_text/text.hpp"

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

// No default in the table: the build's announcement URL may differ from
// build to build, and the help texts and manual page may not.
constexpr OptionSpec kUpdateOptions[] = {
    {.short_name = 'f',
     .long_name = "from",
     .value_name = "LOCATION",
     .default_value = std::nullopt,
     .description = "Where the update announcement is read: an https:// URL, a loopback http:// "
                    "URL or a file; without it, the announcement URL this build was made with",
     .completion = ValueCompletion::kFileNames},
};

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
using Builder = Command (*)(const OptionValues&);
template <class Command>
using TypedHandler = web_orvik_engine::Status (*)(HostingFleet&, const Command&, Console&);

// A row whose builder and handler both work on `Command`, so that another
// subcommand's handler cannot be put in its place.
template <class Command, Builder<Command> make, TypedHandler<Command> handle>
constexpr SubcommandSpec row(std::string_view name, std::string_view about,
                             std::span<const OptionSpec> options, std::string_view example) {
  return {
      .name = name,
      .about = about,
      .options = options,
      .example = example,
      .make = [](const OptionValues& values) -> FleetCommand { return make(values); },
      .handle = [](HostingFleet& fleet, const FleetCommand& command, Console& out)
          -> web_orvik_engine::Status { return handle(fleet, std::get<Command>(command), out); },
      .alternative = alternative_index<Command>(),
  };
}

template <class Command>
Command make_plain(const OptionValues& /*values*/) {
  return {};
}
command::Vhost make_vhost(const OptionValues& values) {
  return {.domain = values.optional_text("domain"), .root = values.optional_text("root")};
}
command::Jail make_jail(const OptionValues& values) {
  return {.name = values.text("name"), .memory_mb = values.number("memory-mb")};
}
command::Worker make_worker(const OptionValues& values) { return {.route = values.text("route")}; }
command::Deploy make_deploy(const OptionValues& values) {
  return {.domain = values.text("domain")};
}
command::Backup make_backup(const OptionValues& values) {
  return {.domain = values.text("domain")};
}
command::Mesh make_mesh(const OptionValues& values) { return {.region = values.text("region")}; }
command::Update make_update(const OptionValues& values) {
  return {.from = values.optional_text("from")};
}

// The subcommands, in the listing order, which is the order of FleetCommand's
// alternatives. A new subcommand takes three steps:
//   1. its command record, an alternative of FleetCommand (cli.hpp);
//   2. its row here, with its options array above;
//   3. its report function, declared in handlers.hpp.
// Everything else (parser, help texts, dispatch, manual page, completions)
// follows from the row.
constexpr SubcommandSpec kSubcommands[] = {
    row<command::Status, make_plain, handle_status>(
        "status", "Display hosting fleet telemetry, active virtual hosts, and resource quotas", {},
        "corvantis-hosting status"),
    row<command::Vhost, make_vhost, handle_vhost>(
        "vhost", "Register or list virtual hosts on the multi-tenant VPS", kVhostOptions,
        "corvantis-hosting vhost --domain shop.example --root /srv/shop"),
    row<command::Jail, make_jail, handle_jail>(
        "jail", "Inspect or create Linux cgroups v2 resource isolation jail", kJailOptions,
        "corvantis-hosting jail --name tenant_b --memory-mb 2048"),
    row<command::Worker, make_worker, handle_worker>(
        "worker", "Execute sub-50us WebAssembly micro-edge serverless invocation", kWorkerOptions,
        "corvantis-hosting worker --route /api/v2/login"),
    row<command::Deploy, make_deploy, handle_deploy>(
        "deploy", "Flip blue/green production deployment slot with zero downtime", kDeployOptions,
        "corvantis-hosting deploy --domain shop.example"),
    row<command::Backup, make_backup, handle_backup>(
        "backup", "Create 2-second zstd encrypted hot-snapshot backup", kBackupOptions,
        "corvantis-hosting backup --domain shop.example"),
    row<command::Mesh, make_mesh, handle_mesh>(
        "mesh", "Query lowest-latency edge node in the Anycast mesh", kMeshOptions,
        "corvantis-hosting mesh --region EU-West"),
    row<command::Demo, make_plain, handle_demo>(
        "demo",
        "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines", {},
        "corvantis-hosting demo"),
    row<command::Mcp, make_plain, handle_mcp>("mcp", "Launch Stdio JSON-RPC 2.0 AI MCP Bridge", {},
                                              "corvantis-hosting mcp"),
    row<command::Update, make_update, handle_update>(
        "update", "Download, verify and install the newer release that an announcement names",
        kUpdateOptions, "corvantis-hosting update --from https://updates.example/latest.json"),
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
