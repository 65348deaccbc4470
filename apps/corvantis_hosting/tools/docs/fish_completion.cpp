/*
 * Writes a fish script in three parts: helper functions, completions for the subcommand names and
 * help, and one line for each option in the table. An option's line calls the helpers as its
 * condition, so the arguments that option_line() prints must keep the order the helpers read: the
 * option's own short and long name, then pairs for the options it excludes. flag_cases() fills the
 * helper that tells flags from options with a value, which the word scan needs to know how far to
 * step.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {
namespace {

// Within fish's single quotes only the quote and the backslash need escaping, so don't becomes
// 'don\'t' and a dollar sign stays literal.
std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "'";
}

std::string option_line(const SubcommandSpec& row, const OptionSpec& option) {
  std::string values = " -x";  // takes a value, offers no file names
  if (is_flag(option)) {
    values.clear();
  } else if (option.completion == ValueCompletion::kFileNames) {
    // -F asks for file names again, which the script's general "complete -c corvantis-hosting -f"
    // line has turned off; -r says that a value must follow.
    values = " -r -F";
  } else if (option.completion == ValueCompletion::kSuggestions) {
    // The suggestions go in as one quoted argument, which fish splits into separate candidates at
    // the spaces.
    values = fmt::format(" -x -a {}",
                         single_quoted(fmt::format("{}", fmt::join(option.suggestions, " "))));
  }
  // The option's own short and long names first, then those of the options
  // it may not be given with.
  std::string names;
  // Names are passed without dashes because the helper adds them itself. For --check excluding
  // --rollback this gives " c check r rollback".
  for (const OptionSpec* excluding : excluding_options(row, option)) {
    names += fmt::format(" {} {}", excluding->short_name, excluding->long_name);
  }
  // {1} follows the function name without a space because the names begin with one.
  return fmt::format(
      "complete -c corvantis-hosting -n '__corvantis_hosting_using {0}; and "
      "__corvantis_hosting_offers{1}' -s {2} -l {3}{4} -d {5}\n",
      row.name, names, option.short_name, option.long_name, values,
      single_quoted(option.description));
}

// The switch cases of __corvantis_hosting_is_flag: each subcommand's flags.
std::string flag_cases() {
  std::string cases;
  for (const SubcommandSpec& row : subcommands()) {
    const std::string flags = flag_spellings(row);
    if (!flags.empty()) {
      // The flags bring their own leading space. A bare return hands on the status of contains, so
      // the helper succeeds just when the word is one of these flags; a subcommand without a case
      // reaches the final return 1.
      cases +=
          fmt::format("        case {}\n            contains -- $argv[1]{}\n            return\n",
                      row.name, flags);
    }
  }
  return cases;
}

}  // namespace

std::string fish_completion() {
  // commandline -opc gives the finished words before the cursor: the program is word 1 and the
  // subcommand word 2, so the scan for options starts at 3. The test before the scan lets an
  // option through while its value is being typed; the scan alone would find the option on the
  // line and refuse it.
  std::string text =
      "# fish completion for corvantis-hosting, written from the program's own\n"
      "# subcommand table when it is built.\n"
      "\n"
      "# Whether the subcommand on the line is $argv[1] (\"\" for none yet).\n"
      "function __corvantis_hosting_using\n"
      "    set -l words (commandline -opc)\n"
      "    if test (count $words) -lt 2\n"
      "        test -z \"$argv[1]\"\n"
      "    else\n"
      "        test \"$words[2]\" = \"$argv[1]\"\n"
      "    end\n"
      "end\n"
      "\n"
      "# Whether the option -$argv[1]/--$argv[2] may be offered: each option is\n"
      "# given once, and never with one it excludes (the short and long names\n"
      "# after the first two), so only while none of them is on the line, or for\n"
      "# its value. A word right after an option is that option's value.\n"
      "function __corvantis_hosting_offers\n"
      "    set -l words (commandline -opc)\n"
      "    if contains -- $words[-1] -$argv[1] --$argv[2]\n"
      "        and not __corvantis_hosting_is_flag $words[-1]\n"
      "        return 0\n"
      "    end\n"
      "    set -l i 3\n"
      "    while test $i -le (count $words)\n"
      "        set -l word $words[$i]\n"
      "        for k in (seq 1 2 (count $argv))\n"
      "            set -l short $argv[$k]\n"
      "            set -l long $argv[(math $k + 1)]\n"
      "            if string match -q -- \"-$short*\" $word\n"
      "                or string match -q -- \"--$long\" $word\n"
      "                or string match -q -- \"--$long=*\" $word\n"
      "                return 1\n"
      "            end\n"
      "        end\n"
      "        if __corvantis_hosting_is_flag $word\n"
      "            set i (math $i + 1)\n"
      "        else if string match -qr -- '^-[^-]$|^--[^=]+$' $word\n"
      "            set i (math $i + 2)\n"
      "        else\n"
      "            set i (math $i + 1)\n"
      "        end\n"
      "    end\n"
      "end\n"
      "\n"
      "# Whether $argv[1] is a flag of the subcommand on the line: no value\n"
      "# follows it.\n"
      "function __corvantis_hosting_is_flag\n"
      "    set -l words (commandline -opc)\n"
      "    switch \"$words[2]\"\n" +
      flag_cases() +
      "    end\n"
      "    return 1\n"
      "end\n"
      "\n"
      "complete -c corvantis-hosting -f\n"
      "complete -c corvantis-hosting -n 'not __fish_contains_opt -s h help' -s h -l help -d "
      "'Print this help message and exit'\n";
  std::vector<std::string_view> names;
  for (const SubcommandSpec& row : subcommands()) {
    names.push_back(row.name);
    text += fmt::format(
        "complete -c corvantis-hosting -n '__corvantis_hosting_using \"\"' -a {} -d {}\n", row.name,
        single_quoted(row.about));
  }
  // help is no row of the table, so its description is taken from the help text instead.
  text += fmt::format(
      "complete -c corvantis-hosting -n '__corvantis_hosting_using \"\"' -a help -d {}\n",
      single_quoted(help_head("help").about));
  // A count of 2 means that the program and help are there and nothing else, so help is offered
  // one subcommand name and no second.
  text += fmt::format(
      "complete -c corvantis-hosting -n '__corvantis_hosting_using help; and test (count "
      "(commandline -opc)) -eq 2' -a {}\n",
      single_quoted(fmt::format("{}", fmt::join(names, " "))));
  for (const SubcommandSpec& row : subcommands()) {
    for (const OptionSpec& option : row.options()) {
      text += option_line(row, option);
    }
  }
  return text;
}

}  // namespace corvantis_hosting::docs
