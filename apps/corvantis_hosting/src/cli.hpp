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
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct Vhost {
  std::optional<std::string> domain;
  std::optional<std::string> root;
  friend bool operator==(const Vhost&, const Vhost&) = default;
};
struct Jail {
  std::string name;
  std::uint64_t memory_mb = 0;
  friend bool operator==(const Jail&, const Jail&) = default;
};
struct Worker {
  std::string route;
  friend bool operator==(const Worker&, const Worker&) = default;
};
struct Deploy {
  std::string domain;
  friend bool operator==(const Deploy&, const Deploy&) = default;
};
struct Backup {
  std::string domain;
  friend bool operator==(const Backup&, const Backup&) = default;
};
struct Mesh {
  std::string region;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};
struct Demo {
  friend bool operator==(const Demo&, const Demo&) = default;
};
struct Mcp {
  friend bool operator==(const Mcp&, const Mcp&) = default;
};
struct Update {
  std::optional<std::string> from;  // absent: the build's announcement URL
  bool check = false;               // only say whether a newer version is announced
  bool rollback = false;            // put the backup back in place
  friend bool operator==(const Update&, const Update&) = default;
};
}  // namespace command

using FleetCommand =
    std::variant<command::Status, command::Vhost, command::Jail, command::Worker, command::Deploy,
                 command::Backup, command::Mesh, command::Demo, command::Mcp, command::Update>;

struct Cli {
  std::optional<FleetCommand> command;  // absent when no subcommand was named
  friend bool operator==(const Cli&, const Cli&) = default;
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
//
// The grammar: at most one subcommand, then its options. Every option but a
// flag takes one value: "--domain x", "--domain=x" (also "--domain=", the
// empty text), "-d x" or "-dx". A flag ("--check", "-c") takes none, and
// "--check=" or "-cx" is an error. Options that exclude each other may not
// be given together. A value may look like an option, except that "--", a help
// flag or one of the subcommand's own options in any spelling ("-r", "-rx",
// "--root", "--root=/x") after an option means that the option's value is
// missing. A help flag shows the help of the command it follows, whatever
// else is wrong among that command's words, unless it stands where a value
// was due. Words after "--" are positional, and the grammar has none. Words
// that a usage error repeats show their control characters as \xNN.
[[nodiscard]] ParseOutcome parse_command_line(std::span<const char* const> words);

}  // namespace corvantis_hosting
