// The two pure rules of the facility: version comparison and which URLs an
// image may come from.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "result_and_text/text.hpp"
#include "self_update/update_metadata.hpp"
#include "fetch/url.hpp"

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

constexpr std::string_view kLoopbackPrefixes[] = {"http://127.0.0.1", "http://localhost"};

}  // namespace

bool is_newer_version(std::string_view current, std::string_view available) {
  const std::vector<std::uint64_t> mine = version_numbers(current);
  const std::vector<std::uint64_t> theirs = version_numbers(available);
  const std::size_t positions = std::max(mine.size(), theirs.size());
  for (std::size_t i = 0; i < positions; ++i) {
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

bool is_allowed_download_url(std::string_view url) {
  if (url.starts_with("https://")) {
    return true;
  }
  for (const std::string_view prefix : kLoopbackPrefixes) {
    if (!url.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = url.substr(prefix.size());
    if (!rest.empty() && std::string_view(":/?#").find(rest.front()) == std::string_view::npos) {
      return false;
    }
    // "http://localhost:1@example.com/" passes the prefix test, yet its host
    // is example.com: the URL as the client reads it must name the loopback
    // host itself. One that the client cannot read is never requested, and
    // fails with the reader's reason.
    const auto parsed = parse_url(url);
    return !parsed || (!parsed->has_userinfo &&
                       prefix.substr(std::string_view("http://").size()) == parsed->host);
  }
  return false;
}

}  // namespace self_update
