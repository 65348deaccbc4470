// The program's command-line grammar and its parse result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace corvantis_hosting {

// The alternatives of FleetCommand, one per subcommand.
namespace command {
struct Status {};
struct Vhost {
  std::optional<std::string> domain;
  std::optional<std::string> root;
};
struct Jail {
  std::string name;
  std::uint64_t memory_mb = 0;
};
struct Worker {
  std::string route;
};
struct Deploy {
  std::string domain;
};
struct Backup {
  std::string domain;
};
struct Mesh {
  std::string region;
};
struct Demo {};
struct Mcp {};
}  // namespace command

using FleetCommand =
    std::variant<command::Status, command::Vhost, command::Jail, command::Worker, command::Deploy,
                 command::Backup, command::Mesh, command::Demo, command::Mcp>;

struct Cli {
  std::optional<FleetCommand> command;  // absent when no subcommand was named
};

// Help was asked for: `text` goes to standard output and the run ends with 0.
struct HelpRequest {
  std::string text;
};

// The command line was rejected: `text` (message and usage line) goes to
// standard error and the run ends with 2.
struct UsageError {
  std::string text;
};

using ParseOutcome = std::variant<Cli, HelpRequest, UsageError>;

// Parses the words after the program name. Never prints and never exits;
// every command line yields exactly one of the three outcomes.
[[nodiscard]] ParseOutcome parse_command_line(std::span<const char* const> words);

}  // namespace corvantis_hosting
