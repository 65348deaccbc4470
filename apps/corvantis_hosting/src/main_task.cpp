#include "main_task.hpp"

#include <string_view>

#include "subcommands.hpp"
#include "web_orvik_engine/fleet.hpp"

namespace corvantis_hosting {
namespace {

// What a bare invocation prints.
void print_hint(const Console& out) {
  out.line("Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1)");
  out.line(
      "Run with --help for command listing or execute 'corvantis-hosting demo' for live tests.");
}

// Writes the parser's text one line at a time, as every other line is
// written; its final line feeds are dropped, since Console::line adds one.
void print_lines(const Console& console, std::string_view text) {
  text = text.substr(0, text.find_last_not_of('\n') + 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    console.line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

void report(const Console& err, std::string_view text) {
  try {
    print_lines(err, text);
  } catch (const FatalError&) {  // NOLINT(bugprone-empty-catch): standard error is the last resort
  }
}

}  // namespace

web_orvik_engine::Status run_command(const Cli& cli, Console& out,
                                     async_runtime::Runtime& runtime) {
  // Every accepted command line gets a freshly seeded fleet, also those that
  // do not look at it.
  web_orvik_engine::HostingFleet fleet = web_orvik_engine::new_fleet();
  web_orvik_engine::seed_fleet(fleet);

  if (!cli.command) {
    print_hint(out);
    return {};
  }
  return subcommand_of(*cli.command).handle(fleet, *cli.command, out, runtime);
}

ExitStatus run_main_task(std::span<const char* const> words, Console& out, Console& err,
                         async_runtime::Runtime& runtime, CommandRunner run) {
  const ParseOutcome outcome = parse_command_line(words);
  if (const auto* help = std::get_if<HelpRequest>(&outcome)) {
    print_lines(out, help->text);
    return ExitStatus::kSuccess;
  }
  if (const auto* usage = std::get_if<UsageError>(&outcome)) {
    report(err, usage->text);
    return ExitStatus::kUsageError;
  }
  web_orvik_engine::Status status;
  try {
    status = run(std::get<Cli>(outcome), out, runtime);
  } catch (const ReportedFailure& failure) {
    return failure.status();
  }
  if (!status.ok()) {
    report(err, "Error: " + status.error().message);
    return ExitStatus::kEngineError;
  }
  return ExitStatus::kSuccess;
}

}  // namespace corvantis_hosting
