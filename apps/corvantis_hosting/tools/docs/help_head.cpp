/*
 * Asks the program's own parser for `--help` and cuts the first two lines out of its answer.
 */
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "docs.hpp"

namespace corvantis_hosting::docs {

HelpHead help_head(std::string_view subcommand) {
  std::vector<const char*> words;
  // The parser takes C strings, and a string_view need not end in a zero byte; this copy must
  // outlive the call.
  const std::string name(subcommand);
  if (!name.empty()) {
    words.push_back(name.c_str());
  }
  words.push_back("--help");
  const ParseOutcome outcome = parse_command_line(words);
  // std::get throws if the parser answers with anything but a help text, as for an unknown
  // subcommand.
  const std::string& text = std::get<HelpRequest>(outcome).text;
  const std::size_t about_end = text.find('\n');
  const std::size_t usage_end = text.find('\n', about_end + 1);
  constexpr std::string_view kUsagePrefix = "Usage: ";
  const std::size_t usage_start = about_end + 1 + kUsagePrefix.size();
  return {text.substr(0, about_end), text.substr(usage_start, usage_end - usage_start)};
}

}  // namespace corvantis_hosting::docs
