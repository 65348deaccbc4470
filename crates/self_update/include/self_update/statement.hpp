// The signed statement of an announcement: what the release is (program,
// flavour, version, digest and length of its image), its serial, when it was
// issued and until when it may be believed. It is a text of lines, a key,
// one space and a value, each ended by a line feed, after the first line
// "corvantis-hosting statement 1", and it is signed as those exact bytes.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

inline constexpr std::string_view kStatementFirstLine = "corvantis-hosting statement 1";

struct Statement {
  std::string program;
  std::string flavour;
  std::string version;
  std::string sha256;  // 64 hex digits, as the announcement gives them
  std::uint64_t size = 0;
  std::uint64_t serial = 0;
  std::uint64_t issued = 0;   // seconds since the epoch, UTC
  std::uint64_t expires = 0;  // seconds since the epoch, UTC
  std::optional<std::string> notes_url;

  bool operator==(const Statement&) const = default;
};

// Reads a statement. Lines of keys it does not know are passed over (a
// later version may add some); each known key appears once. Fails, saying
// which line or key, when the first line is not kStatementFirstLine, a line
// is malformed or not ended by a line feed, a required key (all but
// notes_url) is missing or named twice, a number is not decimal, sha256 is
// not 64 hex digits, or it expires before it was issued.
[[nodiscard]] UpdateResult<Statement> parse_statement(std::string_view text);

// The text of `statement`, its keys in the order of the struct: what
// parse_statement() reads back as the same statement.
[[nodiscard]] std::string statement_text(const Statement& statement);

}  // namespace self_update
