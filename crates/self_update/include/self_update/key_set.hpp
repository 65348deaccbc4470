// The keys that a program trusts for its announcements, and the key
// documents that change them. A key document lists the keys, how many of
// them must sign the next document (the threshold) and its version; it is a
// text of lines after "corvantis-hosting keys 1", each key on a line
// "key <64 hex digits>". A document is adopted when its version is one more
// than the known set's, a threshold of the known keys (counted by distinct
// key) signed it, and so did every key it adds; the keys it drops are no
// longer trusted, and the serials they signed stop counting. A document may
// set a serial floor ("serial_floor <n>"): from its adoption on, a statement
// of a lower serial is refused whoever signed it, so that dropping a key
// does not let older statements of the keys that stay back in. Documents
// do not expire. Nothing here throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/update_error.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

inline constexpr std::string_view kKeyDocumentFirstLine = "corvantis-hosting keys 1";

struct KeySet {
  std::uint64_t version = 1;
  std::uint64_t threshold = 1;
  std::vector<std::string> keys;  // Ed25519 public keys, 64 lower-case hex digits each
  // No statement of a lower serial is believed; 0 (no line): none.
  std::uint64_t serial_floor = 0;

  bool operator==(const KeySet&) const = default;
};

// A key's id: the first 16 hex digits of its public key.
[[nodiscard]] std::string key_id(std::string_view key_hex);

// Whether `key` (64 hex digits) is one of `set`'s keys.
[[nodiscard]] bool holds_key(const KeySet& set, std::string_view key);

// The ids of `keys`, separated by ", ".
[[nodiscard]] std::string key_ids(std::span<const std::string> keys);

// Whether `set` is one that can be trusted as written: at least one key,
// each 64 lower-case hex digits and of an id of its own, a threshold from 1
// to the number of keys, and a version of 1 or more. Fails saying what is
// wrong.
[[nodiscard]] UpdateResult<void> check_key_set(const KeySet& set);

// Reads a key document (version, threshold, its keys in order, a serial
// floor); lines of unknown keys are passed over. Fails as read_line_text() does, for a
// missing or repeated version or threshold, and as check_key_set() does.
[[nodiscard]] UpdateResult<KeySet> parse_key_document(std::string_view text);

// The text of a key document for `set`, which parse_key_document() reads
// back as `set`.
[[nodiscard]] std::string key_document_text(const KeySet& set);

// Who signed a document as its adoption counts them.
struct DocumentSigners {
  // The distinct keys of the set before it whose signatures verify.
  std::size_t of_previous = 0;
  // The keys that it adds and that have not signed it, in its order.
  std::vector<std::string> unsigned_added;
};

// The signers of `signed_document`, the text of `document`, after the set
// `previous` (one that lists no key for a first document, all of whose
// keys are added). A signature counts only under its own key's id.
[[nodiscard]] DocumentSigners document_signers(const KeySet& previous, const KeySet& document,
                                               const SignedKeyDocument& signed_document);

// The key set this build trusts: CORVANTIS_UPDATE_VERIFYING_KEYS_HEX, its
// threshold and its version, as the build was configured (checked then).
[[nodiscard]] const KeySet& built_in_key_set();

// Where a walk along the announcement's key documents ended.
struct ChainWalk {
  KeySet adopted;
  // What the walk adopted or refused, one line each, to be told.
  std::vector<std::string> notes;
  // Whether a document was refused: the last note then says why.
  bool stopped = false;
};

// Walks `chain` (in the announcement's order) from `known`: documents of
// versions up to known's are passed over, each next one is adopted when it
// is valid, and the first that is not (unreadable, not one version more,
// signed by too few of the known keys, or not by a key it adds) stops the
// walk, said in a note. The serial floor never goes down along the walk. A chain that ends below
// the known version changes nothing, said in a note.
[[nodiscard]] ChainWalk walk_key_chain(const KeySet& known,
                                       std::span<const SignedKeyDocument> chain);

// The key set that a whole chain leads to, as its publisher checks it: the
// first document is version 1, signed by every key it lists, and each later
// one is adopted from it by walk_key_chain(). Fails with the first note of
// a document that is not adopted, or when the chain is empty.
[[nodiscard]] UpdateResult<KeySet> verify_key_chain(std::span<const SignedKeyDocument> chain);

}  // namespace self_update
