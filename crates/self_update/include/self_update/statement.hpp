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
#include <vector>

#include "self_update/update_error.hpp"

namespace self_update {

inline constexpr std::string_view kStatementFirstLine = "corvantis-hosting statement 1";

// Another way to get the image that the statement vouches for: the image
// compressed with zstd ("zstd"), or a zstd patch from an earlier image
// named by its digest ("zstd-patch"). Its line is
// "transfer <encoding> <from_sha256 or -> <size> <sha256>", where size and
// sha256 are the transfer's own. Encodings that this program does not know
// are read and kept, so that a later publisher may add some.
struct StatementTransfer {
  std::string encoding;
  std::optional<std::string> from_sha256;  // a patch's base image
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits

  bool operator==(const StatementTransfer&) const = default;
};

inline constexpr std::string_view kZstdEncoding = "zstd";
inline constexpr std::string_view kZstdPatchEncoding = "zstd-patch";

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
  std::vector<StatementTransfer> transfers;  // in the order of their lines

  bool operator==(const Statement&) const = default;
};

// Reads a statement. Lines of keys it does not know are passed over (a
// later version may add some); each known key appears once. Fails, saying
// which line or key, when the first line is not kStatementFirstLine, a line
// is malformed or not ended by a line feed, a required key (all but
// notes_url) is missing or named twice, a number is not decimal, sha256 is
// not 64 hex digits, it expires before it was issued, or a transfer line
// is not four fields (a known encoding's base given as its rule asks:
// "zstd" takes "-", "zstd-patch" a digest), or a digest of it is not 64
// lower-case hex digits.
[[nodiscard]] UpdateResult<Statement> parse_statement(std::string_view text);

// The text of `statement`, its keys in the order of the struct: what
// parse_statement() reads back as the same statement.
[[nodiscard]] std::string statement_text(const Statement& statement);

// The value of a transfer's line: "<encoding> <from_sha256 or -> <size>
// <sha256>".
[[nodiscard]] std::string transfer_line(const StatementTransfer& transfer);

}  // namespace self_update
