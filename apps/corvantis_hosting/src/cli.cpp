#include "cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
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

// Shows each option as "-d, --domain DOMAIN [default: x]".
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

struct Subcommands {
  CLI::App* status = nullptr;
  CLI::App* vhost = nullptr;
  CLI::App* jail = nullptr;
  CLI::App* worker = nullptr;
  CLI::App* deploy = nullptr;
  CLI::App* backup = nullptr;
  CLI::App* mesh = nullptr;
  CLI::App* demo = nullptr;
  CLI::App* mcp = nullptr;
  CLI::App* help = nullptr;
  CLI::Option* vhost_domain = nullptr;
  CLI::Option* vhost_root = nullptr;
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

Subcommands declare_grammar(CLI::App& app, ParsedFields& fields) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(0, 1);

  Subcommands subs;
  subs.status = app.add_subcommand(
      "status", "Display hosting fleet telemetry, active virtual hosts, and resource quotas");

  subs.vhost =
      app.add_subcommand("vhost", "Register or list virtual hosts on the multi-tenant VPS");
  subs.vhost_domain =
      add_text_option(subs.vhost, "Vhost", "-d,--domain", fields.vhost_domain, "DOMAIN", false);
  subs.vhost_root =
      add_text_option(subs.vhost, "Vhost", "-r,--root", fields.vhost_root, "ROOT", false);

  subs.jail =
      app.add_subcommand("jail", "Inspect or create Linux cgroups v2 resource isolation jail");
  add_text_option(subs.jail, "Jail", "-n,--name", fields.jail_name, "NAME", true);
  add_text_option(subs.jail, "Jail", "-m,--memory-mb", fields.jail_memory_mb, "MEMORY_MB", true)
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

  subs.worker =
      app.add_subcommand("worker", "Execute sub-50us WebAssembly micro-edge serverless invocation");
  add_text_option(subs.worker, "Worker", "-r,--route", fields.worker_route, "ROUTE", true);

  subs.deploy =
      app.add_subcommand("deploy", "Flip blue/green production deployment slot with zero downtime");
  add_text_option(subs.deploy, "Deploy", "-d,--domain", fields.deploy_domain, "DOMAIN", true);

  subs.backup = app.add_subcommand("backup", "Create 2-second zstd encrypted hot-snapshot backup");
  add_text_option(subs.backup, "Backup", "-d,--domain", fields.backup_domain, "DOMAIN", true);

  subs.mesh = app.add_subcommand("mesh", "Query lowest-latency edge node in the Anycast mesh");
  add_text_option(subs.mesh, "Mesh", "-r,--region", fields.mesh_region, "REGION", true);

  subs.demo = app.add_subcommand(
      "demo", "Run comprehensive human-verifiable demonstration across all 10 hosting sub-engines");
  subs.mcp = app.add_subcommand("mcp", "Launch Stdio JSON-RPC 2.0 AI MCP Bridge");

  subs.help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  subs.help->add_option("SUBCOMMAND", fields.help_topics);
  return subs;
}

// CLI11 pads option names to a column even when no description follows, and
// puts two blank lines before a named option group.
std::string without_trailing_spaces(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_newline = end != std::string::npos;
    if (!has_newline) {
      end = text.size();
    }
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const bool blank = line.find_first_not_of(' ') == std::string_view::npos;
    const bool after_blank = cleaned.ends_with("\n\n");
    cleaned.append(line.substr(0, line.find_last_not_of(' ') + 1));
    if (has_newline && !(blank && after_blank)) {
      cleaned.push_back('\n');
    }
    start = end + 1;
  }
  return cleaned;
}

HelpRequest help_text(const CLI::App& subject, const std::string& name) {
  return HelpRequest{without_trailing_spaces(
      HelpFormatter().make_help(&subject, name, CLI::AppFormatMode::Normal))};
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
  const CLI::App* target = nullptr;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == topic) {
      target = sub;
    }
  }
  if (target == nullptr || fields.help_topics.size() > 1) {
    const std::string& unknown = target == nullptr ? topic : fields.help_topics[1];
    return usage_error(app, fmt::format("unrecognized subcommand '{}'", unknown));
  }
  return help_text(*target, fmt::format("{} {}", kProgramName, topic));
}

FleetCommand to_command(const Subcommands& subs, const CLI::App* selected, ParsedFields& fields) {
  if (selected == subs.vhost) {
    command::Vhost vhost;
    if (subs.vhost_domain->count() > 0) {
      vhost.domain = std::move(fields.vhost_domain);
    }
    if (subs.vhost_root->count() > 0) {
      vhost.root = std::move(fields.vhost_root);
    }
    return vhost;
  }
  if (selected == subs.jail) {
    // The validator has accepted the text, so the conversion succeeds.
    return command::Jail{std::move(fields.jail_name),
                         web_orvik_engine::parse_unsigned_decimal(fields.jail_memory_mb).value()};
  }
  if (selected == subs.worker) {
    return command::Worker{std::move(fields.worker_route)};
  }
  if (selected == subs.deploy) {
    return command::Deploy{std::move(fields.deploy_domain)};
  }
  if (selected == subs.backup) {
    return command::Backup{std::move(fields.backup_domain)};
  }
  if (selected == subs.mesh) {
    return command::Mesh{std::move(fields.mesh_region)};
  }
  if (selected == subs.demo) {
    return command::Demo{};
  }
  if (selected == subs.mcp) {
    return command::Mcp{};
  }
  return command::Status{};
}

}  // namespace

ParseOutcome parse_command_line(std::span<const char* const> words) {
  CLI::App app{std::string(kAbout), std::string(kProgramName)};
  ParsedFields fields;
  const Subcommands subs = declare_grammar(app, fields);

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
    return HelpRequest{without_trailing_spaces(app.help())};
  } catch (const CLI::ParseError& error) {
    return usage_error(app, error.what());
  }

  const std::vector<CLI::App*> selected = app.get_subcommands();
  if (selected.empty()) {
    return Cli{};
  }
  if (selected.front() == subs.help) {
    return answer_help_subcommand(app, fields);
  }
  return Cli{to_command(subs, selected.front(), fields)};
}

}  // namespace corvantis_hosting
