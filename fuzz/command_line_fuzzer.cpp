// The command-line parser fed whole argument vectors (words separated by NUL
// bytes): every outcome is a command, a help text or a usage error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size() && size > 0) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> pointers;
  pointers.reserve(words.size());
  for (const std::string& word : words) {
    pointers.push_back(word.c_str());
  }
  const auto outcome = corvantis_hosting::parse_command_line(pointers);
  if (const auto* help = std::get_if<corvantis_hosting::HelpRequest>(&outcome);
      help != nullptr && help->text.empty()) {
    __builtin_trap();
  }
  if (const auto* usage = std::get_if<corvantis_hosting::UsageError>(&outcome);
      usage != nullptr && usage->text.rfind("error: ", 0) != 0) {
    __builtin_trap();
  }
  return 0;
}
