#include "main_task.hpp"

#include <string_view>

#include "handlers.hpp"
#include "web_orvik_engine/fleet.hpp"

namespace corvantis_hosting {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The parser's texts end in line feeds; Console::line adds the one it needs.
std::string_view without_final_line_feeds(std::string_view text) {
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

}  // namespace

web_orvik_engine::Status run_command(const Cli& cli, Console& out) {
  // Every accepted command line gets a freshly seeded fleet, also those that
  // do not look at it.
  HostingFleet fleet = web_orvik_engine::new_fleet();
  web_orvik_engine::seed_fleet(fleet);

  if (!cli.command) {
    print_hint(out);
    return {};
  }
  return std::visit(
      Overloaded{
          [&](const command::Status&) -> Status {
            print_status_report(fleet, out);
            return {};
          },
          [&](const command::Vhost& options) { return handle_vhost(fleet, options, out); },
          [&](const command::Jail& options) { return handle_jail(fleet, options, out); },
          [&](const command::Worker& options) { return handle_worker(fleet, options, out); },
          [&](const command::Deploy& options) { return handle_deploy(fleet, options, out); },
          [&](const command::Backup& options) { return handle_backup(fleet, options, out); },
          [&](const command::Mesh& options) { return handle_mesh(fleet, options, out); },
          [&](const command::Demo&) { return run_demo(fleet, out); },
          [&](const command::Mcp&) -> Status {
            print_mcp_ready(out);
            return {};
          },
      },
      *cli.command);
}

int run_main_task(std::span<const char* const> words, Console& out, Console& err) {
  constexpr int kHelpStatus = 0;
  constexpr int kUsageStatus = 2;
  constexpr int kEngineErrorStatus = 1;

  const ParseOutcome outcome = parse_command_line(words);
  if (const auto* help = std::get_if<HelpRequest>(&outcome)) {
    out.line(without_final_line_feeds(help->text));
    return kHelpStatus;
  }
  if (const auto* usage = std::get_if<UsageError>(&outcome)) {
    err.line(without_final_line_feeds(usage->text));
    return kUsageStatus;
  }
  const Status status = run_command(std::get<Cli>(outcome), out);
  if (!status.ok()) {
    err.print("Error: {}", status.error().message);
    return kEngineErrorStatus;
  }
  return 0;
}

}  // namespace corvantis_hosting
