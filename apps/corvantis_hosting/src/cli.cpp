#include "cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "subcommands.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::string_view kProgramName = "corvantis-hosting";
constexpr std::string_view kAbout =
    "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1, cPanel & Vercel Killer) - Tarnwick";
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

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

// The grammar as CLI11 declarations, for the help texts and usage lines. The
// words themselves are read by the walk below: CLI11 2.1 turns "--opt=" into
// a missing value, takes a following option as a value and accepts words
// after "--" that no positional wants.
class Grammar {
 public:
  Grammar() : app_(std::string(kAbout), std::string(kProgramName)) {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.require_subcommand(0, 1);
    for (const SubcommandSpec& row : subcommands()) {
      CLI::App* sub = app_.add_subcommand(std::string(row.name), std::string(row.about));
      // Every option of a subcommand sits in a help group named after it:
      // "vhost" options under "Vhost".
      std::string group(row.name);
      group.front() = static_cast<char>(group.front() - 'a' + 'A');
      for (const OptionSpec& option : row.options) {
        CLI::Option* declared =
            sub->add_option(fmt::format("-{},--{}", option.short_name, option.long_name))
                ->type_name(std::string(option.value_name))
                ->group(group);
        if (option.default_value) {
          declared->default_str(std::string(*option.default_value));
        }
      }
    }
    app_.add_subcommand(std::string(kHelpName), std::string(kHelpAbout))
        ->add_option("SUBCOMMAND")
        ->type_name("TEXT");
  }

  // The help of the program (`name` empty) or of one subcommand.
  HelpRequest help(std::string_view name) const {
    const Level level = level_of(name);
    std::string text =
        HelpFormatter().make_help(level.app, level.shown, CLI::AppFormatMode::Normal);
    // CLI11 puts two blank lines before an option group that follows
    // another; its group layout cannot be overridden.
    for (auto at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
      text.erase(at, 1);
    }
    return HelpRequest{std::move(text)};
  }

  // A usage error at the level of the program (`name` empty) or of one
  // subcommand: the message, that level's usage line and a hint.
  UsageError usage_error(std::string_view name, std::string_view message) const {
    const Level level = level_of(name);
    return UsageError{fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                                  HelpFormatter().make_usage(level.app, level.shown))};
  }

 private:
  // The program or one of its subcommands, and the name its texts show.
  struct Level {
    const CLI::App* app;
    std::string shown;
  };
  Level level_of(std::string_view name) const {
    if (name.empty()) {
      return {&app_, std::string(kProgramName)};
    }
    return {app_.get_subcommand(std::string(name)), fmt::format("{} {}", kProgramName, name)};
  }

  CLI::App app_;
};

// The texts of help and usage errors are built only when one is needed: an
// accepted command line never pays for the CLI11 declarations.
HelpRequest help_of(std::string_view name) { return Grammar().help(name); }

UsageError usage_error(std::string_view name, std::string_view message) {
  return Grammar().usage_error(name, message);
}

bool is_help_flag(std::string_view word) { return word == "-h" || word == "--help"; }

// A word read as an option (or "--", or a help flag) rather than as a
// positional word: a "-" and at least one more character.
bool is_option_word(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

std::string not_expected(const std::vector<std::string>& words) {
  return fmt::format("The following argument{} not expected: {}",
                     words.size() == 1 ? " was" : "s were", fmt::join(words, " "));
}

std::string unrecognized_subcommand(std::string_view word) {
  return fmt::format("unrecognized subcommand '{}'", word);
}

std::string invalid_utf8(std::string_view word) {
  return fmt::format("invalid UTF-8 was detected in the argument '{}'",
                     web_orvik_engine::utf8_lossy(word));
}

using Words = std::span<const char* const>;

// An option word split into the option it names and the value written into
// the same word ("--domain=x", "-dx"), if any. REQUIRES: `word` begins with
// "-" and has at least two characters.
struct OptionWord {
  const OptionSpec* option = nullptr;
  std::optional<std::string_view> inline_value;
};

OptionWord read_option_word(const SubcommandSpec& row, std::string_view word) {
  if (word.starts_with("--")) {
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(2, equals - 2);
    for (const OptionSpec& option : row.options) {
      if (option.long_name == name) {
        return {&option, equals == std::string_view::npos ? std::nullopt
                                                          : std::optional(word.substr(equals + 1))};
      }
    }
    return {};
  }
  for (const OptionSpec& option : row.options) {
    if (word[1] == option.short_name) {
      // A short option's value may follow it in the same word, as getopt reads it.
      return {&option, word.size() > 2 ? std::optional(word.substr(2)) : std::nullopt};
    }
  }
  return {};
}

// Whether a word would be read as a help flag or as one of the subcommand's
// options, alone or with "=": then an option before it has no value, rather
// than taking it. A short option with its value attached ("-dx") is a value.
bool looks_like_own_option(const SubcommandSpec& row, std::string_view word) {
  if (is_help_flag(word)) {
    return true;
  }
  if (!is_option_word(word)) {
    return false;
  }
  const OptionWord read = read_option_word(row, word);
  return read.option != nullptr &&
         (!read.inline_value || word[1] == '-' || read.inline_value->starts_with('='));
}

std::optional<std::string> check_value(const OptionSpec& option, std::string_view value) {
  if (option.type == ValueType::kUnsignedDecimal &&
      !web_orvik_engine::parse_unsigned_decimal(value)) {
    return fmt::format("--{}: '{}' is not an unsigned decimal integer of at most {}",
                       option.long_name, value, std::numeric_limits<std::uint64_t>::max());
  }
  return std::nullopt;
}

ParseOutcome parse_subcommand(const SubcommandSpec& row, Words words) {
  std::vector<std::optional<std::string>> values(row.options.size());
  std::vector<std::string> unexpected;
  bool positional_only = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!web_orvik_engine::is_valid_utf8(word)) {
      return usage_error(row.name, invalid_utf8(word));
    }
    if (positional_only || !is_option_word(word)) {
      unexpected.emplace_back(word);
      continue;
    }
    if (word == "--") {
      positional_only = true;
      continue;
    }
    if (is_help_flag(word)) {
      return help_of(row.name);
    }
    const OptionWord read = read_option_word(row, word);
    if (read.option == nullptr) {
      unexpected.emplace_back(word);
      continue;
    }
    const OptionSpec& option = *read.option;
    std::string_view value;
    if (read.inline_value) {
      value = *read.inline_value;
    } else if (i + 1 < words.size() && !looks_like_own_option(row, words[i + 1])) {
      value = words[++i];
      if (!web_orvik_engine::is_valid_utf8(value)) {
        return usage_error(row.name, invalid_utf8(value));
      }
    } else {
      return usage_error(row.name, fmt::format("--{}: 1 required {} missing", option.long_name,
                                               option.value_name));
    }
    const auto index = static_cast<std::size_t>(&option - row.options.data());
    if (values[index]) {
      return usage_error(row.name, fmt::format("--{}: given more than once", option.long_name));
    }
    if (const auto problem = check_value(option, value)) {
      return usage_error(row.name, *problem);
    }
    values[index] = std::string(value);
  }
  if (!unexpected.empty()) {
    return usage_error(row.name, not_expected(unexpected));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] && row.options[i].default_value) {
      values[i] = std::string(*row.options[i].default_value);
    }
  }
  return Cli{row.make(values)};
}

// `help [SUBCOMMAND]`: the help of the program or of one subcommand.
ParseOutcome parse_help(Words words) {
  std::optional<std::string> topic;
  std::vector<std::string> unexpected;
  bool positional_only = false;
  for (const std::string_view word : words) {
    if (!web_orvik_engine::is_valid_utf8(word)) {
      return usage_error(kHelpName, invalid_utf8(word));
    }
    const bool positional = positional_only || !is_option_word(word);
    if (!positional && word == "--") {
      positional_only = true;
    } else if (!positional && is_help_flag(word)) {
      return help_of(kHelpName);
    } else if (positional && !topic) {
      topic = word;
    } else {
      unexpected.emplace_back(word);
    }
  }
  if (!unexpected.empty()) {
    return usage_error(kHelpName, not_expected(unexpected));
  }
  if (!topic) {
    return help_of({});
  }
  if (*topic != kHelpName && find_subcommand(*topic) == nullptr) {
    return usage_error(kHelpName, unrecognized_subcommand(*topic));
  }
  return help_of(*topic);
}

}  // namespace

ParseOutcome parse_command_line(Words words) {
  // Before the subcommand only help flags are known. Other option words are
  // collected, as a subcommand collects its unexpected words, so that a help
  // flag after them still shows the help. After "--" every word is
  // positional, and the program takes none.
  std::vector<std::string> unexpected;
  bool positional_only = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!web_orvik_engine::is_valid_utf8(word)) {
      return usage_error({}, invalid_utf8(word));
    }
    const bool positional = positional_only || !is_option_word(word);
    if (!positional && word == "--") {
      positional_only = true;
      continue;
    }
    if (!positional && is_help_flag(word)) {
      return help_of({});
    }
    if (!positional || positional_only) {
      unexpected.emplace_back(word);
      continue;
    }
    const SubcommandSpec* row = find_subcommand(word);
    ParseOutcome outcome = word == kHelpName ? parse_help(words.subspan(i + 1))
                           : row != nullptr  ? parse_subcommand(*row, words.subspan(i + 1))
                                             : usage_error({}, unrecognized_subcommand(word));
    if (unexpected.empty() || std::holds_alternative<HelpRequest>(outcome)) {
      return outcome;
    }
    break;
  }
  if (!unexpected.empty()) {
    return usage_error({}, not_expected(unexpected));
  }
  return Cli{};
}

}  // namespace corvantis_hosting
