// The update announcement and its JSON form. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/update_error.hpp"

namespace self_update {

// Largest image accepted: 150 MB (157,286,400 bytes); messages derive the
// number of megabytes from it.
inline constexpr std::uint64_t MAX_UPDATE_BYTES = std::uint64_t{150} << 20U;

// One signature of a key document: the signing key's id and the Ed25519
// signature of the document's text, in hexadecimal.
struct KeySignature {
  std::string key_id;
  std::string signature_hex;
};

// A key document as the announcement carries it: its exact text and its
// signatures.
struct SignedKeyDocument {
  std::string document;
  std::vector<KeySignature> signatures;
};

// Another way to get the image, as the announcement lists it: what its
// signed statement's transfer line says of it, and where it is.
struct AnnouncedTransfer {
  std::string encoding;
  std::optional<std::string> from_sha256;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // the transfer's own digest
};

// The update announcement.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;  // 64 hex digits, either case; also the signed message
  std::optional<std::string> signature_hex;
  bool mandatory = false;
  std::optional<std::string> notes_url;  // the release notes, an https:// URL
  // The signed statement (see statement.hpp), its signature and the id of
  // the key that made it.
  std::optional<std::string> statement;
  std::optional<std::string> statement_signature_hex;
  std::optional<std::string> statement_key_id;
  // Every key document since version 1, oldest first (see key_set.hpp).
  std::vector<SignedKeyDocument> key_documents;
  // Other ways to get the image, in the order of the statement's lines.
  std::vector<AnnouncedTransfer> transfers;
};

// Reads an announcement from JSON text: an object with the string members
// version_available, download_url and sha256, optionally signature_hex
// (string or null), mandatory (boolean), notes_url, statement,
// statement_signature_hex and statement_key_id (strings), and key_documents
// (an array of objects, each with the string member document and the array
// signatures of objects with the string members key_id and signature_hex),
// and transfers (an array of objects with the string members encoding, url
// and sha256, the number size, and for a patch the string from_sha256).
// Unknown members are ignored; a member named twice in any object, a
// missing required member or a wrong type is an error.
[[nodiscard]] UpdateResult<UpdateMetadata> parse_update_metadata(std::string_view json);

// Reads a chain of key documents from JSON: an array of what the member
// key_documents holds. Fails for invalid JSON or a wrong type.
[[nodiscard]] UpdateResult<std::vector<SignedKeyDocument>> parse_key_chain(std::string_view json);

}  // namespace self_update
