#include <fmt/format.h>

#include <string>
#include <vector>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {
namespace {

constexpr std::string_view kHelpFlags = R"('(- *)'{-h,--help}'[Print this help message and exit]')";

// Inside single quotes, and inside the brackets of an _arguments
// description, where "[", "]" and ":" are special.
std::string quoted_description(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\'') {
      quoted += R"('\'')";
    } else if (c == '[' || c == ']' || c == ':' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string option_spec(const SubcommandSpec& row, const OptionSpec& option) {
  // Both spellings of the option and of every option it excludes: once one
  // is given, none of them is offered.
  const std::string exclusion = excluded_spellings(row, option);
  if (is_flag(option)) {
    return fmt::format("'({})'{{-{},--{}}}'[{}]'", exclusion, option.short_name, option.long_name,
                       quoted_description(option.description));
  }
  std::string action;
  switch (option.completion) {
    case ValueCompletion::kNothing:
      action = " ";
      break;
    case ValueCompletion::kFileNames:
      action = "_files";
      break;
    case ValueCompletion::kSuggestions:
      action = fmt::format("({})", fmt::join(option.suggestions, " "));
      break;
  }
  // "-d+" takes "-dx" and "-d x"; "--domain=" takes "--domain=x" and
  // "--domain x". Listing both spellings in the exclusion offers neither
  // once one was given.
  return fmt::format("'({5})'{{-{0}+,--{1}=}}'[{2}]:{3}:{4}'", option.short_name, option.long_name,
                     quoted_description(option.description), option.value_name, action, exclusion);
}

}  // namespace

std::string zsh_completion() {
  std::vector<std::string> described;
  std::vector<std::string_view> names;
  std::string arms;
  for (const SubcommandSpec& row : subcommands()) {
    described.push_back(fmt::format("    '{}:{}'", row.name, quoted_description(row.about)));
    names.push_back(row.name);
    if (row.options().empty()) {
      continue;
    }
    std::string specs;
    for (const OptionSpec& option : row.options()) {
      specs += " \\\n            " + option_spec(row, option);
    }
    // -S: only positional words follow "--".
    arms +=
        fmt::format("        {})\n          _arguments -S {}{} ;;\n", row.name, kHelpFlags, specs);
  }
  described.push_back(fmt::format("    'help:{}'", quoted_description(help_head("help").about)));
  return fmt::format(
      R"(#compdef corvantis-hosting
# zsh completion for corvantis-hosting, written from the program's own
# subcommand table when it is built.

_corvantis_hosting() {{
  local context state state_descr line
  typeset -A opt_args
  local -a subcommands
  subcommands=(
{0}
  )

  _arguments -C {1} \
    '1: :->subcommand' \
    '*:: :->argument' && return

  case $state in
    subcommand)
      _describe -t subcommands 'corvantis-hosting subcommand' subcommands ;;
    argument)
      case $words[1] in
{2}        help)
          _arguments '1:subcommand:({3})' ;;
        *)
          _arguments -S {1} ;;
      esac ;;
  esac
}}

_corvantis_hosting "$@"
)",
      fmt::join(described, "\n"), kHelpFlags, arms, fmt::join(names, " "));
}

}  // namespace corvantis_hosting::docs
