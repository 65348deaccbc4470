/*
 * Builds a bash script by filling one fixed template with text made from the subcommand table.
 * bash_completion() walks the table once; for a row, subcommand_arm() writes the case arm that
 * completes an option's value or else sets two arrays, and flags_arm() writes the arm that says
 * which options take no value. In the finished script the flags are set before the scan of the
 * words on the line, since the scan needs them to step over values; its result is then held
 * against the arrays to decide what is still offered.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {
namespace {

std::string spellings(const OptionSpec& option) {
  return fmt::format("-{} --{}", option.short_name, option.long_name);
}

std::string suggestions(const OptionSpec& option) {
  return fmt::format("{}", fmt::join(option.suggestions, " "));
}

// The case arm of one subcommand: what follows each of its options, then
// its options.
std::string subcommand_arm(const SubcommandSpec& row) {
  std::string arm = fmt::format("    {})\n", row.name);
  // A subcommand without options still gets an arm, which matches and does nothing, so the script
  // goes on to offer -h --help. Without it the name would fall to the template's *) arm, which
  // returns with nothing offered.
  if (row.options().empty()) {
    return arm + "      ;;\n";
  }
  // An arm that matches here returns from the shell function, so the arrays set after esac matter
  // only when the cursor is not at a value.
  arm += "      case \"$option\" in\n";
  for (const OptionSpec& option : row.options()) {
    if (is_flag(option)) {
      continue;  // nothing follows a flag but more options
    }
    std::string values;
    switch (option.completion) {
      case ValueCompletion::kNothing:
        values = "return";
        break;
      case ValueCompletion::kFileNames:
        // compopt fails when no completion is running, so its message is dropped. mapfile -t makes
        // one reply of each line, which keeps a file name with spaces whole.
        values =
            "compopt -o filenames 2>/dev/null\n          mapfile -t COMPREPLY < <(compgen -f -- "
            "\"$current\")\n          return";
        break;
      case ValueCompletion::kSuggestions:
        // compgen -W splits the list at spaces and keeps the words that begin with $current, so a
        // suggestion has to be a single word.
        values = fmt::format(
            "mapfile -t COMPREPLY < <(compgen -W \"{}\" -- \"$current\")\n          return",
            suggestions(option));
        break;
    }
    arm += fmt::format("        -{} | --{})\n          {} ;;\n", option.short_name,
                       option.long_name, values);
  }
  arm += "      esac\n";
  // The two lists run in parallel: the script reads spellings[k] and excluded[k] with the same k,
  // so both must grow in the same pass and order.
  std::vector<std::string> pairs;
  std::vector<std::string> exclusions;
  for (const OptionSpec& option : row.options()) {
    pairs.push_back(fmt::format("\"{}\"", spellings(option)));
    // The list starts with the option itself, which is what stops it from being offered twice. If
    // --check and --rollback exclude each other, --check gets "-c --check -r --rollback".
    exclusions.push_back(fmt::format("\"{}\"", excluded_spellings(row, option)));
  }
  return arm + fmt::format("      spellings=({})\n      excluded=({}) ;;\n", fmt::join(pairs, " "),
                           fmt::join(exclusions, " "));
}

// The case arm that names a subcommand's flags, whose next word is no value;
// empty when it has none.
std::string flags_arm(const SubcommandSpec& row) {
  const std::string flags = flag_spellings(row);
  // The space before the closing quote is needed: the script looks for " $word " with a space on
  // both sides, and flag_spellings() puts one only before each word. " -c --check " matches
  // --check, but not --che.
  return flags.empty() ? "" : fmt::format("    {}) flags=\"{} \" ;;\n", row.name, flags);
}

}  // namespace

std::string bash_completion() {
  std::vector<std::string_view> names;
  std::string arms;
  std::string flag_arms;
  for (const SubcommandSpec& row : subcommands()) {
    names.push_back(row.name);
    arms += subcommand_arm(row);
    flag_arms += flags_arm(row);
  }
  // Doubled braces come out as single ones in the script; {0} is used twice, for the first word
  // and after help. The inserted arms are not parsed again, so braces in them stay as they are. In
  // the scan, "jail -d x" steps from index 2 to 4 over the value, and "--domain = x" from 2 to 5.
  return fmt::format(
      R"(# bash completion for corvantis-hosting, written from the program's own
# subcommand table when it is built.
_corvantis_hosting() {{
  COMPREPLY=()
  local current="${{COMP_WORDS[COMP_CWORD]}}"
  local option="${{COMP_WORDS[COMP_CWORD-1]}}"
  # "--root=" splits into "--root" and "=" where "=" breaks words.
  if [[ $current == "=" ]]; then
    current=""
  elif [[ $option == "=" && $COMP_CWORD -ge 3 ]]; then
    option="${{COMP_WORDS[COMP_CWORD-2]}}"
  fi
  local subcommand=""
  if ((COMP_CWORD > 1)); then
    subcommand="${{COMP_WORDS[1]}}"
  fi

  # The option words before the cursor; a word right after an option is its
  # value, unless the option is a flag. After "--" only positional words
  # follow, and there are none.
  local flags=" "
  case "$subcommand" in
{2}  esac
  local -a given=()
  local i=2 word
  while ((i < COMP_CWORD)); do
    word="${{COMP_WORDS[i]}}"
    if [[ $word == "--" ]]; then
      return
    fi
    given+=("$word")
    if [[ $flags == *" $word "* ]]; then
      ((i += 1))
    elif [[ ${{COMP_WORDS[i+1]}} == "=" ]]; then
      ((i += 3))
    elif [[ $word == -? || ($word == --* && $word != *=*) ]]; then
      ((i += 2))
    else
      ((i += 1))
    fi
  done

  # Each option's spellings, and those that keep it from being offered: its
  # own and those of the options it may not be given with.
  local -a spellings=() excluded=()
  case "$subcommand" in
    "")
      if [[ $current != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "{0} help" -- "$current")
        return
      fi ;;
    help)
      if ((COMP_CWORD == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "{0}" -- "$current")
      fi
      return ;;
{1}    *)
      return ;;
  esac
  spellings+=("-h --help")
  excluded+=("-h --help")

  # Each option is given once, and never with one it excludes: those on the
  # line already are not offered, whether alone, with "=" or, for a short
  # one, with its value attached.
  local offered="" k spelling found
  for k in "${{!spellings[@]}}"; do
    found=""
    for word in "${{given[@]}}"; do
      for spelling in ${{excluded[k]}}; do
        if [[ $word == "$spelling" || $word == "$spelling="* ||
              ($spelling == -? && $word == "$spelling"?*) ]]; then
          found=1
        fi
      done
    done
    if [[ -z $found ]]; then
      offered+=" ${{spellings[k]}}"
    fi
  done
  mapfile -t COMPREPLY < <(compgen -W "$offered" -- "$current")
}}
complete -F _corvantis_hosting corvantis-hosting
)",
      fmt::join(names, " "), arms, flag_arms);
}

}  // namespace corvantis_hosting::docs
