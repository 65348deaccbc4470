#include "cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "web_orvik_engine/settings.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::string_view kProgramName = "corvantis-hosting";
constexpr std::string_view kAbout =
    "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1, cPanel & Vercel Killer) - Tarnwick";

// CLI11's layout with each option as "-d,--domain DOMAIN [default: x]" and no
// padding after an option without a description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text;
    if (option->get_type_size() != 0) {
      text = " " + option->get_type_name();
      if (!option->get_default_str().empty()) {
        text += " [default: " + option->get_default_str() + "]";
      }
    }
    return text;
  }

  std::string make_option(const CLI::Option* option, bool is_positional) const override {
    if (!make_option_desc(option).empty()) {
      return CLI::Formatter::make_option(option, is_positional);
    }
    return "  " + make_option_name(option, is_positional) + make_option_opts(option) + "\n";
  }
};

// Everything the parser fills in, before it becomes a Cli.
struct ParsedFields {
  std::string vhost_domain;
  std::string vhost_root;
  std::string jail_name = "default_tenant_jail";
  std::string jail_memory_mb = "1024";
  std::string worker_route = "/api/v1/auth";
  std::string deploy_domain = std::string(web_orvik_engine::kDefaultAppDomain);
  std::string backup_domain = std::string(web_orvik_engine::kDefaultAppDomain);
  std::string mesh_region = "Asia-South";
  std::vector<std::string> help_topics;
};

// The two options whose presence matters beyond their value.
struct VhostOptions {
  CLI::Option* domain = nullptr;
  CLI::Option* root = nullptr;
};

// Every option of a subcommand sits in a help group named after it.
CLI::Option* add_text_option(CLI::App* subcommand, const std::string& group,
                             const std::string& names, std::string& target,
                             const std::string& value_name, bool has_default) {
  CLI::Option* option = subcommand->add_option(names, target)->type_name(value_name)->group(group);
  if (has_default) {
    option->default_str(target);
  }
  return option;
}

VhostOptions declare_grammar(CLI::App& app, ParsedFields& fields) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(0, 1);

  app.add_subcommand("status",
                     "Display hosting fleet telemetry, active virtual hosts, and resource quotas");

  CLI::App* vhost =
      app.add_subcommand("vhost", "Register or list virtual hosts on the multi-tenant VPS");
  const VhostOptions vhost_options{
      add_text_option(vhost, "Vhost", "-d,--domain", fields.vhost_domain, "DOMAIN", false),
      add_text_option(vhost, "Vhost", "-r,--root", fields.vhost_root, "ROOT", false),
  };

  CLI::App* jail =
      app.add_subcommand("jail", "Inspect or create Linux cgroups v2 resource isolation jail");
  add_text_option(jail, "Jail", "-n,--name", fields.jail_name, "NAME", true);
  add_text_option(jail, "Jail", "-m,--memory-mb", fields.jail_memory_mb, "MEMORY_MB", true)
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            // Plain decimal digits only: CLI11's own unsigned conversion also
            // takes octal, hex, signs and spaces.
            if (web_orvik_engine::parse_unsigned_decimal(value)) {
              return {};
            }
            return fmt::format("'{}' is not an unsigned decimal integer of at most {}", value,
                               std::numeric_limits<std::uint64_t>::max());
          },
          ""));

  add_text_option(
      app.add_subcommand("worker", "Execute sub-50us WebAssembly micro-edge serverless invocation"),
      "Worker", "-r,--route", fields.worker_route, "ROUTE", true);
  add_text_option(
      app.add_subcommand("deploy", "Flip blue/green production deployment slot with zero downtime"),
      "Deploy", "-d,--domain", fields.deploy_domain, "DOMAIN", true);
  add_text_option(
      app.add_subcommand("backup", "Create 2-second zstd encrypted hot-snapshot backup"), "Backup",
      "-d,--domain", fields.backup_domain, "DOMAIN", true);
  add_text_option(app.add_subcommand("mesh", "Query lowest-latency edge node in the Anycast mesh"),
                  "Mesh", "-r,--region", fields.mesh_region, "REGION", true);
  app.add_subcommand(
      "demo", "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines");
  app.add_subcommand("mcp", "Launch Stdio JSON-RPC 2.0 AI MCP Bridge");

  app.add_subcommand("help", "Print this message or the help of the given subcommand(s)")
      ->add_option("SUBCOMMAND", fields.help_topics);
  return vhost_options;
}

// CLI11 puts two blank lines before an option group that follows another;
// its group layout cannot be overridden.
HelpRequest single_blank_lines(std::string text) {
  for (auto at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
    text.erase(at, 1);
  }
  return HelpRequest{std::move(text)};
}

HelpRequest help_text(const CLI::App& subject, const std::string& name) {
  return single_blank_lines(HelpFormatter().make_help(&subject, name, CLI::AppFormatMode::Normal));
}

// The usage line of the innermost subcommand that the words selected.
std::string usage_of(const CLI::App& app) {
  const CLI::App* innermost = &app;
  std::string name(kProgramName);
  while (!innermost->get_subcommands().empty()) {
    innermost = innermost->get_subcommands().front();
    name += " " + innermost->get_name();
  }
  return HelpFormatter().make_usage(innermost, name);
}

UsageError usage_error(const CLI::App& app, std::string_view message) {
  return UsageError{fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                                usage_of(app))};
}

ParseOutcome answer_help_subcommand(const CLI::App& app, const ParsedFields& fields) {
  if (fields.help_topics.empty()) {
    return help_text(app, std::string(kProgramName));
  }
  const std::string& topic = fields.help_topics.front();
  const std::vector<const CLI::App*> subcommands = app.get_subcommands({});
  const auto found =
      std::find_if(subcommands.begin(), subcommands.end(),
                   [&topic](const CLI::App* sub) { return sub->get_name() == topic; });
  const CLI::App* target = found == subcommands.end() ? nullptr : *found;
  if (target == nullptr || fields.help_topics.size() > 1) {
    const std::string& unknown = target == nullptr ? topic : fields.help_topics[1];
    return usage_error(app, fmt::format("unrecognized subcommand '{}'", unknown));
  }
  return help_text(*target, fmt::format("{} {}", kProgramName, topic));
}

FleetCommand to_command(std::string_view name, const VhostOptions& vhost_options,
                        ParsedFields& fields) {
  if (name == "vhost") {
    command::Vhost vhost;
    if (vhost_options.domain->count() > 0) {
      vhost.domain = std::move(fields.vhost_domain);
    }
    if (vhost_options.root->count() > 0) {
      vhost.root = std::move(fields.vhost_root);
    }
    return vhost;
  }
  if (name == "jail") {
    // The validator has accepted the text, so the conversion succeeds.
    return command::Jail{std::move(fields.jail_name),
                         web_orvik_engine::parse_unsigned_decimal(fields.jail_memory_mb).value()};
  }
  if (name == "worker") {
    return command::Worker{std::move(fields.worker_route)};
  }
  if (name == "deploy") {
    return command::Deploy{std::move(fields.deploy_domain)};
  }
  if (name == "backup") {
    return command::Backup{std::move(fields.backup_domain)};
  }
  if (name == "mesh") {
    return command::Mesh{std::move(fields.mesh_region)};
  }
  if (name == "demo") {
    return command::Demo{};
  }
  if (name == "mcp") {
    return command::Mcp{};
  }
  return command::Status{};
}

}  // namespace

ParseOutcome parse_command_line(std::span<const char* const> words) {
  CLI::App app{std::string(kAbout), std::string(kProgramName)};
  ParsedFields fields;
  const VhostOptions vhost_options = declare_grammar(app, fields);

  for (const char* word : words) {
    if (!web_orvik_engine::is_valid_utf8(word)) {
      return usage_error(app, fmt::format("invalid UTF-8 was detected in the argument '{}'",
                                          web_orvik_engine::utf8_lossy(word)));
    }
  }

  // CLI11 takes the words in reverse order, without the program name.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return single_blank_lines(app.help());
  } catch (const CLI::ParseError& error) {
    return usage_error(app, error.what());
  }

  const std::vector<CLI::App*> selected = app.get_subcommands();
  if (selected.empty()) {
    return Cli{};
  }
  const std::string& name = selected.front()->get_name();
  if (name == "help") {
    return answer_help_subcommand(app, fields);
  }
  return Cli{to_command(name, vhost_options, fields)};
}

}  // namespace corvantis_hosting
