/*
 * Turns the JSON text of an update's metadata into an UpdateMetadata, in two passes over the same
 * bytes. The first builds nothing: it streams the text through a handler that remembers the keys
 * of each open object and stops at a repeated one. The second builds the document, from which the
 * fields are copied out with their types checked. The first problem found ends the parse with an
 * error, and fields with unknown names are ignored.
 */
#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <set>
#include <string>
#include <vector>

#include "self_update/updater.hpp"

namespace self_update {
namespace {

// A basic_parser handler that only watches keys and fails on the first one
// named twice in the same object; Boost.JSON's own parser keeps the last.
class DuplicateKeyScan {
 public:
  // basic_parser requires these limits of its handler; the largest size_t leaves the scan without
  // a limit of its own.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  std::string duplicate;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) {
    // One set for each open object, innermost last, so a name may recur at another depth:
    // {"a":{"x":1},"x":2} passes, {"x":1,"x":2} does not.
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    keys_.pop_back();
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::json::error_code&) { return true; }
  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  // Gets the last piece of a key, after any on_key_part() calls, so only here is key_ whole and
  // fit to compare. Returning false with `error` set stops the parser.
  bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code& error) {
    key_.append(part.data(), part.size());
    const bool fresh = keys_.back().insert(key_).second;
    if (!fresh) {
      duplicate = key_;
      error = boost::json::error::syntax;
    }
    // Emptied for the next key, whose pieces are appended.
    key_.clear();
    return fresh;
  }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) {
    return true;
  }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_bool(bool, boost::json::error_code&) { return true; }
  bool on_null(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

UpdateResult<std::string> required_string(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr) {
    return UpdateError(fmt::format("missing field `{}`", key));
  }
  if (!value->is_string()) {
    return UpdateError(fmt::format("invalid type for `{}`: expected a string", key));
  }
  return std::string(value->get_string());
}

}  // namespace

UpdateResult<UpdateMetadata> parse_update_metadata(std::string_view json) {
  boost::json::basic_parser<DuplicateKeyScan> scan(boost::json::parse_options{});
  boost::json::error_code error;
  scan.write_some(false, json.data(), json.size(), error);
  // Looked at before `error`, which a repeated key sets too; the other order would report it as
  // plain invalid JSON.
  if (!scan.handler().duplicate.empty()) {
    return UpdateError(fmt::format("duplicate field `{}`", scan.handler().duplicate));
  }
  if (error) {
    return UpdateError("invalid JSON: " + error.message());
  }

  // Also refuses anything but whitespace after a complete document, which write_some() does not
  // report as an error.
  const boost::json::value document = boost::json::parse(json, error);
  if (error) {
    return UpdateError("invalid JSON: " + error.message());
  }
  const boost::json::object* object = document.if_object();
  if (object == nullptr) {
    return UpdateError("invalid type: expected an object");
  }

  UpdateMetadata metadata;
  // Checked in this order, so of several missing fields the first listed is the one named.
  for (auto [key, target] :
       {std::pair{"version_available", &metadata.version_available},
        std::pair{"download_url", &metadata.download_url}, std::pair{"sha256", &metadata.sha256}}) {
    auto text = required_string(*object, key);
    if (!text) {
      return text.error();
    }
    *target = std::move(*text);
  }
  // A null signature counts as an absent one: both leave the field at its default.
  if (const boost::json::value* signature = object->if_contains("signature_hex");
      signature != nullptr && !signature->is_null()) {
    if (!signature->is_string()) {
      return UpdateError("invalid type for `signature_hex`: expected a string or null");
    }
    metadata.signature_hex = std::string(signature->get_string());
  }
  // Unlike the signature, null is refused here; only absence keeps the default.
  if (const boost::json::value* mandatory = object->if_contains("mandatory")) {
    if (!mandatory->is_bool()) {
      return UpdateError("invalid type for `mandatory`: expected a boolean");
    }
    metadata.mandatory = mandatory->get_bool();
  }
  return metadata;
}

}  // namespace self_update
