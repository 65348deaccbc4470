#include "self_update/statement.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "verify/line_text.hpp"

namespace self_update {
namespace {

constexpr std::string_view kWhat = "the statement";

bool is_hex_64(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  return text.size() == kDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

UpdateResult<Statement> parse_statement(std::string_view text) {
  const UpdateResult<std::vector<LineField>> lines =
      read_line_text(text, kStatementFirstLine, kWhat);
  if (!lines) {
    return lines.error();
  }
  static constexpr FieldRule kRules[] = {
      {"program"}, {"flavour"}, {"version"},
      {"sha256"},  {"size"},    {"serial"},
      {"issued"},  {"expires"}, {.key = "notes_url", .required = false}};
  const auto fields = known_fields(*lines, kRules, kWhat);
  if (!fields) {
    return fields.error();
  }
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
  if (statement.expires < statement.issued) {
    return UpdateError(fmt::format("the statement expires ({}) before it was issued ({})",
                                   statement.expires, statement.issued));
  }
  if (const auto notes = fields->find("notes_url"); notes != fields->end()) {
    statement.notes_url = std::string(notes->second.front());
  }
  return statement;
}

std::string statement_text(const Statement& statement) {
  std::string text = fmt::format(
      "{}\nprogram {}\nflavour {}\nversion {}\nsha256 {}\nsize {}\nserial {}\nissued {}\nexpires "
      "{}\n",
      kStatementFirstLine, statement.program, statement.flavour, statement.version,
      statement.sha256, statement.size, statement.serial, statement.issued, statement.expires);
  if (statement.notes_url) {
    text += fmt::format("notes_url {}\n", *statement.notes_url);
  }
  return text;
}

}  // namespace self_update
