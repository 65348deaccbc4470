/*
 * Reads the JSON announcement of an update into an UpdateMetadata, and a separate key chain into
 * its documents. parse_update_metadata first streams the text through AnnouncementReader, which
 * refuses repeated keys and keeps the strings, booleans and nulls found directly in the outermost
 * object. The plain fields are filled from those members. If key_documents or transfers is
 * present, the same text is parsed a second time into a tree, because the reader keeps nothing of
 * what lies inside nested values. Members with other names are ignored whatever their type, but a
 * repeated name among them still fails the parse.
 */
#include "self_update/update_metadata.hpp"

#include <fmt/core.h>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace self_update {
namespace {

// What a member of the announcement object holds, as far as the reader
// cares.
struct Member {
  // kOther stands for numbers, arrays and objects, whose content is not kept. It is also the
  // default, so value({}) records that a member exists without a usable value.
  enum class Kind { kString, kBool, kNull, kOther };
  Kind kind = Kind::kOther;
  std::string text;
  bool boolean = false;
};

// A basic_parser handler that reads the announcement in one pass: it keeps
// the members of the outermost object and fails on the first key named twice
// in any object (Boost.JSON's own parser keeps the last).
class AnnouncementReader {
 public:
  // basic_parser requires these four limits of its handler; the largest size_t means that none
  // applies in practice.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  // The first key found twice, or empty if there was none. If the repeated key is itself the empty
  // string this stays empty, and the parse is then refused through the error code that on_key
  // sets.
  std::string duplicate;
  bool root_is_object = false;
  // Meaningful only when root_is_object is set: an array at the root also puts its elements at
  // depth 1, where they land under the empty key.
  std::map<std::string, Member, std::less<>> members;  // of the outermost object

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) {
    root_is_object = root_is_object || depth_ == 0;
    // Must come before depth_ grows, so that an object held by the outermost one is recorded at
    // depth 1 as a member, while the outermost object itself, at depth 0, is not.
    value({});
    keys_.emplace_back();
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    keys_.pop_back();
    --depth_;
    return true;
  }
  // Arrays add to the depth but get no key set, as they have no keys. Strings in an array of the
  // outermost object are thus at depth 2 and are not mistaken for members.
  bool on_array_begin(boost::json::error_code&) {
    value({});
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    --depth_;
    return true;
  }
  // The parser may deliver a key in several pieces; they gather in key_ until on_key brings the
  // last one.
  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code& error) {
    key_.append(part.data(), part.size());
    // The set on top belongs to the innermost open object, so the same name may appear in two
    // different objects but not twice in one.
    const bool fresh = keys_.back().insert(key_).second;
    if (!fresh) {
      duplicate = key_;
      error = boost::json::error::syntax;
    }
    // Keys of nested objects overwrite this too, which does no harm because a member is recorded
    // as soon as its value begins. In {"a":{"b":1},"c":2}, "a" is stored before "b" is read, the 1
    // at depth 2 is skipped, and "c" is set before the 2 arrives.
    member_key_ = std::move(key_);
    key_.clear();
    return fresh;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) {
      text_.append(part.data(), part.size());
    }
    return true;
  }
  bool on_string(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    // Deeper strings are dropped here, and on_string_part skips them by the same test, so text_ is
    // empty whenever a member's string starts.
    if (depth_ == 1) {
      text_.append(part.data(), part.size());
      value({.kind = Member::Kind::kString, .text = std::move(text_)});
      text_.clear();
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) {
    value({});
    return true;
  }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) {
    value({});
    return true;
  }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) {
    value({});
    return true;
  }
  bool on_bool(bool boolean, boost::json::error_code&) {
    value({.kind = Member::Kind::kBool, .boolean = boolean});
    return true;
  }
  bool on_null(boost::json::error_code&) {
    value({.kind = Member::Kind::kNull});
    return true;
  }
  // Default parse options do not allow comments, but the parser's handler interface includes these
  // two callbacks.
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  // A value has begun or ended at the current depth: at depth 1 it is a
  // member of the outermost object.
  void value(Member member) {
    if (depth_ == 1) {
      members[member_key_] = std::move(member);
    }
  }

  // Number of objects and arrays now open; 1 means directly inside the root.
  int depth_ = 0;
  // One set of names for each open object, innermost last.
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string member_key_;
  std::string text_;
};

// A null counts as a wrong type, not as a missing field. An empty string passes.
UpdateResult<std::string> required_string(const AnnouncementReader& read, const char* key) {
  const auto member = read.members.find(std::string_view(key));
  if (member == read.members.end()) {
    return UpdateError(fmt::format("missing field `{}`", key));
  }
  if (member->second.kind != Member::Kind::kString) {
    return UpdateError(fmt::format("invalid type for `{}`: expected a string", key));
  }
  return member->second.text;
}

// The documents of a chain's JSON array.
UpdateResult<std::vector<SignedKeyDocument>> read_key_chain(const boost::json::value* member) {
  const auto wrong_type = [](std::string_view what) {
    return UpdateError(fmt::format("invalid type for `key_documents`: {}", what));
  };
  // An absent member and one of another type give the same error. An empty array is accepted and
  // yields no documents.
  if (member == nullptr || !member->is_array()) {
    return wrong_type("expected an array");
  }
  std::vector<SignedKeyDocument> documents;
  for (const boost::json::value& entry : member->get_array()) {
    const boost::json::object* object = entry.if_object();
    const boost::json::value* text = object ? object->if_contains("document") : nullptr;
    const boost::json::value* signatures = object ? object->if_contains("signatures") : nullptr;
    // A null pointer here means that the entry is no object or lacks the member. Further members
    // of an entry are ignored, and one bad entry refuses the whole chain.
    if (text == nullptr || !text->is_string() || signatures == nullptr || !signatures->is_array()) {
      return wrong_type(
          "each entry is an object with the string document and the array signatures");
    }
    SignedKeyDocument document{.document = std::string(text->get_string()), .signatures = {}};
    for (const boost::json::value& signature : signatures->get_array()) {
      const boost::json::object* fields = signature.if_object();
      const boost::json::value* id = fields ? fields->if_contains("key_id") : nullptr;
      const boost::json::value* hex = fields ? fields->if_contains("signature_hex") : nullptr;
      // Only the types are checked; whether signature_hex really holds hexadecimal digits is not
      // decided here.
      if (id == nullptr || !id->is_string() || hex == nullptr || !hex->is_string()) {
        return wrong_type("each signature is an object with the strings key_id and signature_hex");
      }
      document.signatures.push_back({.key_id = std::string(id->get_string()),
                                     .signature_hex = std::string(hex->get_string())});
    }
    documents.push_back(std::move(document));
  }
  return documents;
}

// The transfers of an announcement's JSON array.
UpdateResult<std::vector<AnnouncedTransfer>> read_transfers(const boost::json::value& member) {
  const UpdateError wrong_type(
      "invalid type for `transfers`: expected an array of objects with the strings encoding, url "
      "and sha256, the number size and, for a patch, the string from_sha256");
  if (!member.is_array()) {
    return wrong_type;
  }
  std::vector<AnnouncedTransfer> transfers;
  for (const boost::json::value& entry : member.get_array()) {
    const boost::json::object* object = entry.if_object();
    if (object == nullptr) {
      return wrong_type;
    }
    // Null for a missing member and for one that is not a string, so one test covers both.
    const auto text = [&](std::string_view key) -> const boost::json::string* {
      const boost::json::value* value = object->if_contains(key);
      return value != nullptr ? value->if_string() : nullptr;
    };
    const boost::json::value* size = object->if_contains("size");
    const boost::json::value* from = object->if_contains("from_sha256");
    // Boost.JSON stores a whole number as int64 when it fits and as uint64 only above that range,
    // so both kinds must be accepted: 5 arrives as int64, 9223372036854775808 as uint64. Refused
    // are -1 and 5.0, and also a from_sha256 that is null instead of left out.
    if (text("encoding") == nullptr || text("url") == nullptr || text("sha256") == nullptr ||
        size == nullptr || !(size->is_uint64() || (size->is_int64() && size->get_int64() >= 0)) ||
        (from != nullptr && !from->is_string())) {
      return wrong_type;
    }
    transfers.push_back({.encoding = std::string(*text("encoding")),
                         .from_sha256 = from != nullptr
                                            ? std::optional(std::string(from->get_string()))
                                            : std::nullopt,
                         .url = std::string(*text("url")),
                         .size = size->to_number<std::uint64_t>(),
                         .sha256 = std::string(*text("sha256"))});
  }
  return transfers;
}

}  // namespace

UpdateResult<UpdateMetadata> parse_update_metadata(std::string_view json) {
  boost::json::basic_parser<AnnouncementReader> parser(boost::json::parse_options{});
  boost::json::error_code error;
  // The false says that no more input follows, so a text that breaks off is an error instead of a
  // pause. The result is the number of characters consumed.
  const std::size_t read = parser.write_some(false, json.data(), json.size(), error);
  const AnnouncementReader& announcement = parser.handler();
  // Comes before the general error check, since a repeated key also sets a syntax error and would
  // otherwise be reported without its name.
  if (!announcement.duplicate.empty()) {
    return UpdateError(fmt::format("duplicate field `{}`", announcement.duplicate));
  }
  // The parser stops after one complete document without complaint, so leftover text has to be
  // caught here: "{}x" consumes 2 of 3 characters.
  if (!error && read < json.size()) {
    error = boost::json::error::extra_data;
  }
  if (error) {
    return UpdateError("invalid JSON: " + error.message());
  }
  if (!announcement.root_is_object) {
    return UpdateError("invalid type: expected an object");
  }

  UpdateMetadata metadata;
  // Each key is paired with the field it fills, and the first one missing or of the wrong type
  // ends the parse.
  for (auto [key, target] :
       {std::pair{"version_available", &metadata.version_available},
        std::pair{"download_url", &metadata.download_url}, std::pair{"sha256", &metadata.sha256}}) {
    auto text = required_string(announcement, key);
    if (!text) {
      return text.error();
    }
    *target = std::move(*text);
  }
  // A null is treated like an absent signature_hex and leaves the field as it was; the optional
  // members further down refuse null.
  if (const auto signature = announcement.members.find(std::string_view("signature_hex"));
      signature != announcement.members.end() && signature->second.kind != Member::Kind::kNull) {
    if (signature->second.kind != Member::Kind::kString) {
      return UpdateError("invalid type for `signature_hex`: expected a string or null");
    }
    metadata.signature_hex = signature->second.text;
  }
  if (const auto mandatory = announcement.members.find(std::string_view("mandatory"));
      mandatory != announcement.members.end()) {
    if (mandatory->second.kind != Member::Kind::kBool) {
      return UpdateError("invalid type for `mandatory`: expected a boolean");
    }
    metadata.mandatory = mandatory->second.boolean;
  }
  for (auto [key, target] :
       {std::pair{"notes_url", &metadata.notes_url}, std::pair{"statement", &metadata.statement},
        std::pair{"statement_signature_hex", &metadata.statement_signature_hex},
        std::pair{"statement_key_id", &metadata.statement_key_id}}) {
    if (const auto member = announcement.members.find(std::string_view(key));
        member != announcement.members.end()) {
      if (member->second.kind != Member::Kind::kString) {
        return UpdateError(fmt::format("invalid type for `{}`: expected a string", key));
      }
      *target = member->second.text;
    }
  }
  // Looks at presence alone, whatever the type, so that a member of the wrong type reaches the
  // readers below and is refused there instead of being ignored.
  const bool has_documents = announcement.members.contains(std::string_view("key_documents"));
  const bool has_transfers = announcement.members.contains(std::string_view("transfers"));
  if (!has_documents && !has_transfers) {
    return metadata;
  }
  // The reader above refused a name given twice in any object, so the tree
  // that Boost.JSON builds holds every member as written.
  const boost::json::value root = boost::json::parse(json, error);
  // as_object relies on the root_is_object check above; it throws for any other kind of root.
  const boost::json::object& object = root.as_object();
  if (has_documents) {
    auto documents = read_key_chain(object.if_contains("key_documents"));
    if (!documents) {
      return documents.error();
    }
    metadata.key_documents = std::move(*documents);
  }
  if (has_transfers) {
    auto transfers = read_transfers(object.at("transfers"));
    if (!transfers) {
      return transfers.error();
    }
    metadata.transfers = std::move(*transfers);
  }
  return metadata;
}

// Here the array is the whole text instead of a member of an object. Since read_key_chain is
// shared, its type errors still speak of `key_documents`.
UpdateResult<std::vector<SignedKeyDocument>> parse_key_chain(std::string_view json) {
  boost::json::error_code error;
  const boost::json::value root = boost::json::parse(json, error);
  if (error) {
    return UpdateError("invalid JSON: " + error.message());
  }
  return read_key_chain(&root);
}

}  // namespace self_update
