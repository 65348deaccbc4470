/*
 * Turns the text of a statement into a Statement and back again. parse_statement has the text
 * split into lines and matched against a table of keys, then checks the digest, the numbers and
 * the order of the two dates, and passes each transfer line to read_transfer. The first failure
 * ends the parse with an error, so a caller gets a fully read Statement or none. In the other
 * direction, transfer_line writes the four parts of a transfer in the order read_transfer expects
 * them, so those two must change together.
 */
#include "self_update/statement.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "verify/line_text.hpp"

namespace self_update {
namespace {

constexpr std::string_view kWhat = "the statement";

// Accepts digits of either case, while the digests of a transfer must be lower-case. The length
// test also keeps out empty text, for which all_of alone would be true.
bool is_hex_64(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  return text.size() == kDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// One transfer line's value, "<encoding> <from_sha256 or -> <size>
// <sha256>".
UpdateResult<StatementTransfer> read_transfer(std::string_view value) {
  const auto refused = [&](std::string_view why) {
    return UpdateError(fmt::format("the transfer \"{}\" of the statement {}", value, why));
  };
  std::vector<std::string_view> fields;
  // The bound is <= so that a space at the very end still yields a last, empty field: "a - 5 " is
  // cut at starts 0, 2, 4 and 6 into "a", "-", "5" and "", and the empty field is refused below
  // although the count is right.
  for (std::size_t start = 0; start <= value.size();) {
    // Without a further space, find returns npos; min turns that into the end of the value, and
    // the next start then lies past it and ends the loop.
    const std::size_t space = std::min(value.find(' ', start), value.size());
    fields.push_back(value.substr(start, space - start));
    start = space + 1;
  }
  constexpr std::size_t kFields = 4;
  if (fields.size() != kFields ||
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) {
    return refused("is not an encoding, a base, a size and a digest, one space apart");
  }
  const std::string_view encoding = fields[0];
  if (!std::all_of(encoding.begin(), encoding.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      })) {
    return refused("names an encoding of other than lower-case letters, digits and hyphens");
  }
  StatementTransfer transfer{.encoding = std::string(encoding)};
  // A lone hyphen leaves from_sha256 unset, which the two encoding checks below and transfer_line
  // take to mean no base.
  if (fields[1] != "-") {
    if (!is_lower_hex_64(fields[1])) {
      return refused("names a base that is neither - nor 64 lower-case hexadecimal digits");
    }
    transfer.from_sha256 = std::string(fields[1]);
  }
  // The presence of a base is checked for two encodings; a name equal to neither constant passes
  // with or without one.
  if (encoding == kZstdEncoding && transfer.from_sha256) {
    return refused("names a base, which a compressed image has none of");
  }
  if (encoding == kZstdPatchEncoding && !transfer.from_sha256) {
    return refused("names no base, which a patch needs");
  }
  UpdateResult<std::uint64_t> size = decimal_field(fields[2], "size of a transfer", kWhat);
  if (!size) {
    return size.error();
  }
  transfer.size = *size;
  if (!is_lower_hex_64(fields[3])) {
    return refused("has a digest that is not 64 lower-case hexadecimal digits");
  }
  transfer.sha256 = std::string(fields[3]);
  return transfer;
}

}  // namespace

UpdateResult<Statement> parse_statement(std::string_view text) {
  const UpdateResult<std::vector<LineField>> lines =
      read_line_text(text, kStatementFirstLine, kWhat);
  if (!lines) {
    return lines.error();
  }
  // The keys marked as not required are looked up with find further down, the others are read
  // unconditionally. A key made optional here needs its reading changed as well.
  static constexpr FieldRule kRules[] = {{"program"},
                                         {"flavour"},
                                         {"version"},
                                         {"sha256"},
                                         {"size"},
                                         {"serial"},
                                         {"issued"},
                                         {"expires"},
                                         {.key = "notes_url", .required = false},
                                         {.key = "transfer", .required = false, .repeats = true}};
  const auto fields = known_fields(*lines, kRules, kWhat);
  if (!fields) {
    return fields.error();
  }
  // Needs a key that is present with at least one value, so it suits the required keys alone.
  const auto one = [&](std::string_view key) { return std::string(fields->at(key).front()); };
  Statement statement{.program = one("program"),
                      .flavour = one("flavour"),
                      .version = one("version"),
                      .sha256 = one("sha256")};
  if (!is_hex_64(statement.sha256)) {
    return UpdateError("the sha256 of the statement is not 64 hexadecimal digits: " +
                       statement.sha256);
  }
  if (auto numbers = read_decimal_fields(*fields,
                                         {{"size", &statement.size},
                                          {"serial", &statement.serial},
                                          {"issued", &statement.issued},
                                          {"expires", &statement.expires}},
                                         kWhat);
      !numbers) {
    return numbers.error();
  }
  // Equal times pass: issued 100 with expires 100 is accepted, expires 99 is not. No clock is read
  // here, so a statement whose time has run out still parses.
  if (statement.expires < statement.issued) {
    return UpdateError(fmt::format("the statement expires ({}) before it was issued ({})",
                                   statement.expires, statement.issued));
  }
  if (const auto notes = fields->find("notes_url"); notes != fields->end()) {
    statement.notes_url = std::string(notes->second.front());
  }
  if (const auto transfers = fields->find("transfer"); transfers != fields->end()) {
    // Transfers keep the order of their lines, and one bad line refuses the whole statement.
    for (const std::string_view value : transfers->second) {
      UpdateResult<StatementTransfer> transfer = read_transfer(value);
      if (!transfer) {
        return transfer.error();
      }
      statement.transfers.push_back(std::move(*transfer));
    }
  }
  return statement;
}

// Writes the keys in a fixed order and ends every line, the last included, with a newline. A
// missing notes_url gets no line at all, rather than an empty value.
std::string statement_text(const Statement& statement) {
  std::string text = fmt::format(
      "{}\nprogram {}\nflavour {}\nversion {}\nsha256 {}\nsize {}\nserial {}\nissued {}\nexpires "
      "{}\n",
      kStatementFirstLine, statement.program, statement.flavour, statement.version,
      statement.sha256, statement.size, statement.serial, statement.issued, statement.expires);
  if (statement.notes_url) {
    text += fmt::format("notes_url {}\n", *statement.notes_url);
  }
  for (const StatementTransfer& transfer : statement.transfers) {
    text += fmt::format("transfer {}\n", transfer_line(transfer));
  }
  return text;
}

// Puts a hyphen where there is no base, so that the line still has four fields: encoding "a" with
// size 5 gives "a - 5 " followed by the digest.
std::string transfer_line(const StatementTransfer& transfer) {
  return fmt::format("{} {} {} {}", transfer.encoding, transfer.from_sha256.value_or("-"),
                     transfer.size, transfer.sha256);
}

}  // namespace self_update
