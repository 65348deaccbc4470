// Signed statements for hand-made announcements: what the signing tool
// writes, made here so that a test can give any field any value.
#pragma once

#include <fmt/core.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helpers.hpp"

namespace self_update_test {

// Now, in seconds since the epoch.
inline std::uint64_t epoch_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

inline constexpr std::uint64_t kDay = 86400;

// The fields of a statement; each empty text is taken from the
// announcement it is added to.
struct StatementFields {
  std::string program = "corvantis-hosting";
  std::string flavour = "standalone";
  std::optional<std::string> version;
  std::optional<std::string> sha256;
  std::uint64_t size = std::uint64_t{150} << 20U;
  std::uint64_t serial = 1;
  std::optional<std::uint64_t> issued;   // now, by default
  std::optional<std::uint64_t> expires;  // 30 days after it was issued, by default
  std::optional<std::string> notes_url;
  std::string extra_lines;  // lines of keys that the program does not know
  const char* seed = kTestSecretSeed;
  const char* public_key = kTestPublicKey;
};

// The statement's text, its keys in the signing tool's order.
inline std::string statement_text(const StatementFields& fields) {
  const std::uint64_t issued = fields.issued.value_or(epoch_now());
  std::string text = fmt::format(
      "corvantis-hosting statement 1\nprogram {}\nflavour {}\nversion {}\nsha256 {}\nsize "
      "{}\nserial {}\nissued {}\nexpires {}\n",
      fields.program, fields.flavour, fields.version.value_or(""), fields.sha256.value_or(""),
      fields.size, fields.serial, issued, fields.expires.value_or(issued + 30 * kDay));
  if (fields.notes_url) {
    text += fmt::format("notes_url {}\n", *fields.notes_url);
  }
  return text + fields.extra_lines;
}

// `announcement` (a JSON object) with the members statement,
// statement_signature_hex and statement_key_id added: a statement of
// `fields`, its version, sha256 and notes_url those of the announcement
// unless `fields` gives them, signed with `fields.seed`.
inline std::string with_statement(std::string_view announcement, StatementFields fields = {}) {
  boost::json::object object = boost::json::parse(announcement).as_object();
  const auto member = [&](std::string_view name) -> std::optional<std::string> {
    const boost::json::value* value = object.if_contains(name);
    return value != nullptr && value->is_string() ? std::optional(std::string(value->get_string()))
                                                  : std::nullopt;
  };
  if (!fields.version) {
    fields.version = member("version_available");
  }
  if (!fields.sha256) {
    fields.sha256 = member("sha256");
  }
  if (!fields.notes_url) {
    fields.notes_url = member("notes_url");
  }
  const std::string text = statement_text(fields);
  object["statement"] = text;
  object["statement_signature_hex"] = sign(text, fields.seed);
  object["statement_key_id"] = std::string(fields.public_key).substr(0, 16);
  return boost::json::serialize(object);
}

}  // namespace self_update_test
