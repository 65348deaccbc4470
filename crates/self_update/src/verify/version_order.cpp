/*
 * Turns each version into a list of numbers and compares the lists from the left, where the first
 * difference decides. So 1.10 is newer than 1.9, although it sorts before it as text.
 */
#include "self_update/version_order.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "result_and_text/text.hpp"

namespace self_update {
namespace {

// Pieces that are not numbers are dropped, not read as zero.
std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = result_and_text::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') {
    text.remove_prefix(1);
  }
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    // A dropped piece moves the later ones left: "1.x.3" gives {1, 3} and compares as 1.3.
    if (const auto number = result_and_text::parse_unsigned_decimal(text.substr(0, dot))) {
      numbers.push_back(*number);
    }
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view available) {
  const std::vector<std::uint64_t> mine = version_numbers(current);
  const std::vector<std::uint64_t> theirs = version_numbers(available);
  const std::size_t positions = std::max(mine.size(), theirs.size());
  for (std::size_t i = 0; i < positions; ++i) {
    // The shorter list is padded with zeros, so 1.2 and 1.2.0 show no difference and
    // is_same_version holds for them.
    const std::uint64_t a = i < mine.size() ? mine[i] : 0;
    const std::uint64_t b = i < theirs.size() ? theirs[i] : 0;
    if (a != b) {
      return b > a;
    }
  }
  return false;
}

bool is_same_version(std::string_view first, std::string_view second) {
  return !is_newer_version(first, second) && !is_newer_version(second, first);
}

}  // namespace self_update
