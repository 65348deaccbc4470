// What a subcommand says of itself: its name, its help texts and its options.
// The parser, the help texts, the manual page and the shell completions are
// all made from these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace corvantis_hosting {

// What an option's value is read as.
enum class ValueType {
  kText,             // any text, the empty one included, taken as typed
  kUnsignedDecimal,  // digits after at most one "+", at most 2^64 - 1
  kNone,             // a flag: the option is given or not, and takes no value
};

// What a shell offers after the option.
enum class ValueCompletion {
  kNothing,      // free text
  kFileNames,    // names of files and folders
  kSuggestions,  // the option's suggestions
};

// An option of a subcommand. Every option but a flag takes exactly one value;
// each may be given at most once.
struct OptionSpec {
  char short_name = 0;          // -d
  std::string_view long_name;   // --domain, without the dashes
  std::string_view value_name;  // empty for a flag
  // The value when the option is not given; without one, the field is absent.
  std::optional<std::string_view> default_value;
  ValueType type = ValueType::kText;
  std::string_view description;  // one line for the manual page
  ValueCompletion completion = ValueCompletion::kNothing;
  std::span<const std::string_view> suggestions = {};
  // The long names of the options that may not be given with this one.
  std::span<const std::string_view> excludes = {};
};

// Whether `option` is a flag, which takes no value.
[[nodiscard]] constexpr bool is_flag(const OptionSpec& option) {
  return option.type == ValueType::kNone;
}

// The most options a subcommand has.
inline constexpr std::size_t kMaxOptions = 5;

struct SubcommandTexts {
  std::string_view name;
  std::string_view about;
  std::string_view example;  // a command line for the manual page
  // Whether the help shows each option's description; the hosting
  // subcommands' help names their options only.
  bool help_describes_options = false;
  // What the help says after the options, with {} for the running program
  // ("corvantis-hosting 0.1.0 (standalone)"); empty for none.
  std::string_view help_footer;
  // The options in the order of the help texts, then empty slots (an empty
  // long name) up to kMaxOptions.
  std::array<OptionSpec, kMaxOptions> option_slots{};

  [[nodiscard]] constexpr std::span<const OptionSpec> options() const {
    std::size_t count = 0;
    while (count < option_slots.size() && !option_slots[count].long_name.empty()) {
      ++count;
    }
    return std::span(option_slots).first(count);
  }
};

}  // namespace corvantis_hosting
