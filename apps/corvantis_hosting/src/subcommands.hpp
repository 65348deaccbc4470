// The one table of subcommands. The parser, the help texts, the dispatch, the
// manual page and the shell completions are all derived from it, so a
// subcommand exists everywhere or nowhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async_runtime/runtime.hpp"
#include "cli.hpp"
#include "console.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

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

// The values of one subcommand's options, read by their long names. A name
// that the subcommand does not declare, or a read that does not fit the
// option (text() of an option without a value, number() of a text option),
// is a bug of the table: it throws std::logic_error, and the table's test
// builds every row.
class OptionValues {
 public:
  // `values` holds, in the order of `options`, the typed text, or the
  // default when the option was not given, or nullopt when it has none; a
  // flag's is the empty text when it was given and nullopt otherwise.
  OptionValues(std::span<const OptionSpec> options, std::vector<std::optional<std::string>> values);

  [[nodiscard]] const std::optional<std::string>& optional_text(std::string_view long_name) const;
  [[nodiscard]] const std::string& text(std::string_view long_name) const;
  // The value of a kUnsignedDecimal option, which the parser has checked.
  [[nodiscard]] std::uint64_t number(std::string_view long_name) const;
  // Whether the flag was given.
  [[nodiscard]] bool flag(std::string_view long_name) const;

 private:
  [[nodiscard]] std::size_t index_of(std::string_view long_name) const;

  std::span<const OptionSpec> options_;
  std::vector<std::optional<std::string>> values_;
};

// Performs one subcommand on the fleet, printing its report on `out`. The
// process's runtime is there for the subcommands that start background work.
using Handler = web_orvik_engine::Status (*)(web_orvik_engine::HostingFleet& fleet,
                                             const FleetCommand& command, Console& out,
                                             async_runtime::Runtime& runtime);

// The most options a subcommand has.
inline constexpr std::size_t kMaxOptions = 4;

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::string_view example;  // a command line for the manual page
  // The options in the order of the help texts, then empty slots (an empty
  // long name) up to kMaxOptions.
  std::array<OptionSpec, kMaxOptions> option_slots{};
  // Builds the subcommand's FleetCommand alternative from values that the
  // parser has checked against options().
  FleetCommand (*make)(const OptionValues& values) = nullptr;
  Handler handle = nullptr;
  // The index of the FleetCommand alternative that `make` builds.
  std::size_t alternative = 0;

  [[nodiscard]] constexpr std::span<const OptionSpec> options() const {
    std::size_t count = 0;
    while (count < option_slots.size() && !option_slots[count].long_name.empty()) {
      ++count;
    }
    return std::span(option_slots).first(count);
  }
};

// Every subcommand, in the order of FleetCommand's alternatives, which is
// also the order of the help listing.
[[nodiscard]] std::span<const SubcommandSpec> subcommands();

// The row of `name`, or nullptr.
[[nodiscard]] const SubcommandSpec* find_subcommand(std::string_view name);

// The row that handles `command`.
[[nodiscard]] const SubcommandSpec& subcommand_of(const FleetCommand& command);

}  // namespace corvantis_hosting
