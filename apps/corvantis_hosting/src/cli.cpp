#include "cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "result_and_text/text.hpp"
#include "running_program.hpp"
#include "subcommands.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::string_view kProgramName = "corvantis-hosting";
constexpr std::string_view kAbout =
    "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1, cPanel & Vercel Killer) - Tarnwick";
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// The help's width, and where an option's description starts in it.
constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kDescriptionColumn = 30;

// `text` with line feeds between words so that no line is wider than
// `width` (a longer word stands alone); its own line feeds stay.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string result;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (result.size() > line_start && result.size() - line_start + 1 + word.size() > width) {
      result += '\n';
      line_start = result.size();
    } else if (result.size() > line_start) {
      result += ' ';
    }
    result += word;
    if (end < text.size() && text[end] == '\n') {
      result += '\n';
      line_start = result.size();
    }
    at = end + 1;
  }
  return result;
}

// CLI11's layout with each option as "-d,--domain DOMAIN [default: x]" and no
// padding after an option without a description.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kDescriptionColumn); }

  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text;
    // A flag expects no value, whatever its type size says.
    if (option->get_type_size() != 0 && option->get_expected_max() != 0) {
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

// The help texts and usage lines of the program and its subcommands,
// written by CLI11 from the subcommand table. The words themselves are read
// by the walk below: CLI11 2.1 turns "--opt=" into a missing value, takes a
// following option as a value and accepts words after "--" that no
// positional wants.
class HelpTexts {
 public:
  HelpTexts() : app_(std::string(kAbout), std::string(kProgramName)) {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.require_subcommand(0, 1);
    for (const SubcommandSpec& row : subcommands()) {
      CLI::App* sub = app_.add_subcommand(std::string(row.name), std::string(row.about));
      // Every option of a subcommand sits in a help group named after it:
      // "vhost" options under "Vhost".
      std::string group(row.name);
      group.front() = static_cast<char>(group.front() - 'a' + 'A');
      for (const OptionSpec& option : row.options()) {
        const std::string names = fmt::format("-{},--{}", option.short_name, option.long_name);
        const auto described = [&](CLI::Option* declared) {
          if (row.help_describes_options) {
            // CLI11 indents each line of a description to its column.
            declared->description(wrapped(option.description, kHelpWidth - kDescriptionColumn));
          }
        };
        if (is_flag(option)) {
          described(sub->add_flag(names)->group(group));
          continue;
        }
        CLI::Option* declared =
            sub->add_option(names)->type_name(std::string(option.value_name))->group(group);
        if (option.default_value) {
          declared->default_str(std::string(*option.default_value));
        }
        described(declared);
      }
      if (!row.help_footer.empty()) {
        sub->footer(
            wrapped(fmt::format(fmt::runtime(row.help_footer), running_program()), kHelpWidth));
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
HelpRequest help_of(std::string_view name) { return HelpTexts().help(name); }

UsageError usage_error(std::string_view name, std::string_view message) {
  return HelpTexts().usage_error(name, message);
}

// A word as the user typed it, for a message: control characters would
// reach the terminal through standard error.
std::string shown(std::string_view word) { return result_and_text::show_control_characters(word); }

std::string not_expected(const std::vector<std::string_view>& words) {
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const std::string_view word : words) {
    texts.push_back(shown(word));
  }
  return fmt::format("The following argument{} not expected: {}",
                     words.size() == 1 ? " was" : "s were", fmt::join(texts, " "));
}

std::string unrecognized_subcommand(std::string_view word) {
  return fmt::format("unrecognized subcommand '{}'", shown(word));
}

std::string invalid_utf8(std::string_view word) {
  return fmt::format("invalid UTF-8 was detected in the argument '{}'",
                     shown(web_orvik_engine::utf8_lossy(word)));
}

// How a word reads on its own; the walk adds what its place says ("--"
// before it makes every word positional).
enum class WordKind {
  kPositional,  // a subcommand, a value or an extra word
  kSeparator,   // "--"
  kHelpFlag,    // "-h" or "--help"
  kOption,      // any other word of a "-" and at least one more character
};

// One word of the command line, classified once.
struct Word {
  std::string_view text;
  WordKind kind;
  bool valid_utf8;
};

Word classify(std::string_view text) {
  WordKind kind = WordKind::kPositional;
  if (text == "--") {
    kind = WordKind::kSeparator;
  } else if (text == "-h" || text == "--help") {
    kind = WordKind::kHelpFlag;
  } else if (text.size() >= 2 && text[0] == '-') {
    kind = WordKind::kOption;
  }
  return {text, kind, result_and_text::is_valid_utf8(text)};
}

using Words = std::span<const Word>;

// An option word split into the option it names and the value written into
// the same word ("--domain=x", "-dx"), if any. REQUIRES: `word` is kOption.
struct OptionWord {
  const OptionSpec* option = nullptr;
  std::optional<std::string_view> inline_value;
};

OptionWord read_option_word(std::span<const OptionSpec> options, std::string_view word) {
  if (word.starts_with("--")) {
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(2, equals - 2);
    for (const OptionSpec& option : options) {
      if (option.long_name == name) {
        return {&option, equals == std::string_view::npos ? std::nullopt
                                                          : std::optional(word.substr(equals + 1))};
      }
    }
    return {};
  }
  for (const OptionSpec& option : options) {
    if (word[1] == option.short_name) {
      // A short option's value may follow it in the same word, as getopt reads it.
      return {&option, word.size() > 2 ? std::optional(word.substr(2)) : std::nullopt};
    }
  }
  return {};
}

// Whether a word may be the value of the option before it. "--", a help flag
// and an option word of the same command in any spelling ("-m", "-m5",
// "--memory-mb=5") may not: the option's value is missing then.
bool may_be_value(std::span<const OptionSpec> options, const Word& word) {
  switch (word.kind) {
    case WordKind::kPositional:
      return true;
    case WordKind::kOption:
      return read_option_word(options, word.text).option == nullptr;
    case WordKind::kSeparator:
    case WordKind::kHelpFlag:
      return false;
  }
  return false;
}

std::optional<std::string> check_value(const OptionSpec& option, std::string_view value) {
  if (option.type == ValueType::kUnsignedDecimal &&
      !result_and_text::parse_unsigned_decimal(value)) {
    return fmt::format("--{}: '{}' is not an unsigned decimal integer of at most {}",
                       option.long_name, shown(value), std::numeric_limits<std::uint64_t>::max());
  }
  return std::nullopt;
}

// What one command's words say.
struct Reading {
  bool help = false;                 // a help flag stands among them
  std::optional<std::string> error;  // the first thing wrong with them
  // Words the command has no place for, in the order typed, and which of
  // them are positional.
  std::vector<std::string_view> extras;
  std::vector<bool> extra_is_positional;
  std::vector<std::optional<std::string>> values;  // one per option, as typed
  std::size_t end = 0;  // the subcommand word where the walk stopped, or the end
};

// Reads one command's words against its `options`. A help flag ends the walk:
// it shows the help of the command whatever else is wrong. With
// `stop_at_subcommand`, the first positional word before "--" ends it too.
Reading walk(Words words, std::span<const OptionSpec> options, bool stop_at_subcommand) {
  Reading reading;
  reading.values.resize(options.size());
  reading.end = words.size();
  const auto fail = [&reading](std::string message) {
    if (!reading.error) {
      reading.error = std::move(message);
    }
  };
  bool positional_only = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& word = words[i];
    const bool positional = positional_only || word.kind == WordKind::kPositional;
    if (positional && !positional_only && stop_at_subcommand) {
      reading.end = i;
      break;
    }
    if (!word.valid_utf8) {
      fail(invalid_utf8(word.text));
      continue;
    }
    if (positional || word.kind == WordKind::kOption) {
      const OptionWord read = positional ? OptionWord{} : read_option_word(options, word.text);
      if (read.option == nullptr) {
        reading.extras.push_back(word.text);
        reading.extra_is_positional.push_back(positional);
        continue;
      }
      const OptionSpec& option = *read.option;
      std::string_view value;
      if (is_flag(option)) {
        // "-cx" is refused rather than read as "-c -x": the options of a
        // command are not bundled.
        if (read.inline_value) {
          fail(fmt::format("--{}: takes no value", option.long_name));
          continue;
        }
      } else if (read.inline_value) {
        value = *read.inline_value;
      } else if (i + 1 < words.size() && may_be_value(options, words[i + 1])) {
        const Word& next = words[++i];
        if (!next.valid_utf8) {
          fail(invalid_utf8(next.text));
          continue;
        }
        value = next.text;
      } else {
        fail(fmt::format("--{}: 1 required {} missing", option.long_name, option.value_name));
        // A help flag where the value was due is that value's absence, not
        // a request for help.
        if (i + 1 < words.size() && words[i + 1].kind == WordKind::kHelpFlag) {
          ++i;
        }
        continue;
      }
      std::optional<std::string>& stored =
          reading.values[static_cast<std::size_t>(read.option - options.data())];
      if (stored) {
        fail(fmt::format("--{}: given more than once", option.long_name));
      } else if (auto problem = check_value(option, value)) {
        fail(std::move(*problem));
      } else {
        stored = std::string(value);
      }
    } else if (word.kind == WordKind::kSeparator) {
      positional_only = true;
    } else {
      reading.help = true;
      break;
    }
  }
  return reading;
}

// "--a excludes --b" for the first option given (in the table's order) with
// one that it excludes.
std::optional<std::string> excluded_pair(std::span<const OptionSpec> options,
                                         const std::vector<std::optional<std::string>>& values) {
  const auto given = [&](std::string_view long_name) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i].long_name == long_name) {
        return values[i].has_value();
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!values[i]) {
      continue;
    }
    for (const std::string_view excluded : options[i].excludes) {
      if (given(excluded)) {
        return fmt::format("--{} excludes --{}", options[i].long_name, excluded);
      }
    }
  }
  return std::nullopt;
}

ParseOutcome parse_subcommand(const SubcommandSpec& row, Words words) {
  Reading reading = walk(words, row.options(), false);
  if (reading.help) {
    return help_of(row.name);
  }
  if (reading.error) {
    return usage_error(row.name, *reading.error);
  }
  if (!reading.extras.empty()) {
    return usage_error(row.name, not_expected(reading.extras));
  }
  if (auto conflict = excluded_pair(row.options(), reading.values)) {
    return usage_error(row.name, *conflict);
  }
  for (std::size_t i = 0; i < reading.values.size(); ++i) {
    if (!reading.values[i] && row.options()[i].default_value) {
      reading.values[i] = std::string(*row.options()[i].default_value);
    }
  }
  return Cli{row.make(OptionValues(row.options(), std::move(reading.values)))};
}

// `help [SUBCOMMAND]`: the help of the program or of one subcommand. The
// first positional word is the topic.
ParseOutcome parse_help(Words words) {
  Reading reading = walk(words, {}, false);
  if (reading.help) {
    return help_of(kHelpName);
  }
  if (reading.error) {
    return usage_error(kHelpName, *reading.error);
  }
  std::optional<std::string_view> topic;
  std::vector<std::string_view> unexpected;
  for (std::size_t i = 0; i < reading.extras.size(); ++i) {
    if (reading.extra_is_positional[i] && !topic) {
      topic = reading.extras[i];
    } else {
      unexpected.push_back(reading.extras[i]);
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

ParseOutcome parse_words(Words words) {
  // Before the subcommand only help flags are known. Other words are
  // collected, as a subcommand collects its unexpected words, so that a help
  // flag after them, or after the subcommand, still shows the help.
  const Reading reading = walk(words, {}, true);
  if (reading.help) {
    return help_of({});
  }
  const Word* subcommand = reading.end < words.size() ? &words[reading.end] : nullptr;
  std::optional<ParseOutcome> outcome;
  if (subcommand != nullptr && subcommand->valid_utf8) {
    const Words rest = words.subspan(reading.end + 1);
    const SubcommandSpec* row = find_subcommand(subcommand->text);
    outcome = subcommand->text == kHelpName ? parse_help(rest)
              : row != nullptr              ? parse_subcommand(*row, rest)
                               : usage_error({}, unrecognized_subcommand(subcommand->text));
    if (std::holds_alternative<HelpRequest>(*outcome)) {
      return std::move(*outcome);
    }
  }
  if (reading.error) {
    return usage_error({}, *reading.error);
  }
  if (subcommand != nullptr && !subcommand->valid_utf8) {
    return usage_error({}, invalid_utf8(subcommand->text));
  }
  if (!reading.extras.empty()) {
    return usage_error({}, not_expected(reading.extras));
  }
  return outcome ? std::move(*outcome) : Cli{};
}

}  // namespace

ParseOutcome parse_command_line(std::span<const char* const> words) {
  std::vector<Word> classified;
  classified.reserve(words.size());
  for (const char* word : words) {
    classified.push_back(classify(word));
  }
  return parse_words(classified);
}

}  // namespace corvantis_hosting
