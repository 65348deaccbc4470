// The program's command-line grammar and its parse result.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "fleet_command.hpp"

namespace corvantis_hosting {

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
