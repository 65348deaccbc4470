// The command-line parser fed words made from the input (pieces separated by
// NUL bytes), checking properties that must hold for any of them:
//   - "--opt=V" and "--opt V" give the same outcome for a value V that does
//     not begin with "-", whatever words follow;
//   - "--opt=V" and "-oV" give the same outcome for any non-empty V;
//   - "--opt=" gives the empty text (or the number's usage error);
//   - any word after "--" is a usage error;
//   - two help flags after a subcommand's words show its help, whatever
//     those words are, unless one of them is "--";
//   - a usage error lists unexpected words in the order typed, control
//     characters shown as \xNN.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "result_and_text/text.hpp"
#include "subcommands.hpp"

namespace {

using corvantis_hosting::Cli;
using corvantis_hosting::HelpRequest;
using corvantis_hosting::OptionSpec;
using corvantis_hosting::ParseOutcome;
using corvantis_hosting::SubcommandSpec;
using corvantis_hosting::UsageError;

ParseOutcome parse(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  pointers.reserve(words.size());
  for (const std::string& word : words) {
    pointers.push_back(word.c_str());
  }
  return corvantis_hosting::parse_command_line(pointers);
}

bool same(const ParseOutcome& a, const ParseOutcome& b) {
  if (a.index() != b.index()) {
    return false;
  }
  if (const auto* cli = std::get_if<Cli>(&a)) {
    return *cli == std::get<Cli>(b);
  }
  if (const auto* help = std::get_if<HelpRequest>(&a)) {
    return help->text == std::get<HelpRequest>(b).text;
  }
  return std::get<UsageError>(a).text == std::get<UsageError>(b).text;
}

void check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto rows = corvantis_hosting::subcommands();
  const SubcommandSpec& row = rows[data[0] % rows.size()];
  const std::string name(row.name);
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string& value = pieces.front();
  const std::vector<std::string> rest(pieces.begin() + 1, pieces.end());

  // Whatever the words, the parser answers with exactly one outcome.
  const ParseOutcome anything = parse(with({name}, pieces));
  if (const auto* usage = std::get_if<UsageError>(&anything)) {
    check(usage->text.starts_with("error: "));
  }

  if (!row.options().empty()) {
    const OptionSpec& option = row.options()[data[1] % row.options().size()];
    const std::string long_name = "--" + std::string(option.long_name);
    if (corvantis_hosting::is_flag(option)) {
      // A flag's two spellings agree, and neither takes a value.
      check(same(parse(with({name, long_name}, rest)),
                 parse(with({name, std::string{'-', option.short_name}}, rest))));
      check(std::holds_alternative<UsageError>(parse({name, long_name + "=" + value})));
    } else if (!value.starts_with('-') && result_and_text::is_valid_utf8(value)) {
      check(same(parse(with({name, long_name + "=" + value}, rest)),
                 parse(with({name, long_name, value}, rest))));
    }
    if (!value.empty() && result_and_text::is_valid_utf8(value)) {
      check(same(parse(with({name, long_name + "=" + value}, rest)),
                 parse(with({name, std::string{'-', option.short_name} + value}, rest))));
    }
    std::vector<std::optional<std::string>> values;
    for (const OptionSpec& each : row.options()) {
      values.emplace_back(&each == &option ? std::optional<std::string>("") : each.default_value);
    }
    const ParseOutcome empty = parse({name, long_name + "="});
    if (option.type == corvantis_hosting::ValueType::kText) {
      check(same(empty, Cli{row.make(corvantis_hosting::OptionValues(row.options(), values))}));
    } else {
      check(std::holds_alternative<UsageError>(empty));
    }
  }

  // After "--" every word is positional, and there are none.
  check(std::holds_alternative<UsageError>(parse(with({"--"}, pieces))));
  check(std::holds_alternative<UsageError>(parse(with({name, "--"}, pieces))));

  if (std::find(pieces.begin(), pieces.end(), "--") == pieces.end()) {
    check(same(parse(with({name}, with(pieces, {"--help", "-h"}))), parse({name, "--help"})));
  }

  // Positional words are reported in the order typed.
  bool all_positional = true;
  std::string listed;
  for (const std::string& piece : pieces) {
    all_positional =
        all_positional && !piece.starts_with('-') && result_and_text::is_valid_utf8(piece);
    listed +=
        (&piece == &pieces.front() ? "" : " ") + result_and_text::show_control_characters(piece);
  }
  if (all_positional) {
    const ParseOutcome outcome = parse(with({name}, pieces));
    const std::string message =
        pieces.size() == 1 ? "error: The following argument was not expected: " + listed + "\n"
                           : "error: The following arguments were not expected: " + listed + "\n";
    check(std::holds_alternative<UsageError>(outcome) &&
          std::get<UsageError>(outcome).text.starts_with(message));
  }
  return 0;
}
