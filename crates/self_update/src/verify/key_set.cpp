/*
 * Reads, checks and writes sets of update-verifying keys, and moves from one set to the next along
 * a chain of signed documents. Text passes through read_line_text() and known_fields() into
 * key_set_from_fields(), which ends in check_key_set(), so a parsed set has already met those
 * rules. walk_key_chain() carries the adopted set along and judges each newer document by the set
 * before it. verify_key_chain() first settles document 1, which has no predecessor, and hands the
 * rest to that walk.
 */
#include "self_update/key_set.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "self_update/signature.hpp"
#include "verify/key_set_fields.hpp"
#include "verify/line_text.hpp"

namespace self_update {
namespace {

constexpr std::size_t kKeyIdDigits = 16;
constexpr std::string_view kWhat = "the key document";

// The build's key set, "," between its keys, as CMake checked it.
KeySet read_built_in_key_set() {
  KeySet set{.version = CORVANTIS_UPDATE_KEY_SET_VERSION,
             .threshold = CORVANTIS_UPDATE_KEY_THRESHOLD};
  std::string_view keys = CORVANTIS_UPDATE_VERIFYING_KEYS_HEX;
  // Without a comma left, substr() takes the rest and the whole text is removed, which ends the
  // loop: "a,b" gives a, then b.
  while (!keys.empty()) {
    const std::size_t comma = keys.find(',');
    set.keys.emplace_back(keys.substr(0, comma));
    keys.remove_prefix(comma == std::string_view::npos ? keys.size() : comma + 1);
  }
  return set;
}

// The keys of `candidates` that signed `document` in `signed_document`,
// each once however often its signature appears.
std::set<std::string> signers(const SignedKeyDocument& signed_document,
                              std::span<const std::string> candidates) {
  std::set<std::string> found;
  for (const KeySignature& signature : signed_document.signatures) {
    for (const std::string& key : candidates) {
      // The cheap id comparison comes first, so a signature is verified only against a key that it
      // names and that is not yet counted. A signature that fails does not rule its key out: a
      // later one under the same id can still count.
      if (key_id(key) == signature.key_id && !found.contains(key) &&
          verify_update_signature(key, signed_document.document, signature.signature_hex)) {
        found.insert(key);
      }
    }
  }
  return found;
}

}  // namespace

// An exact text comparison is enough for checked sets, as check_key_set() admits one spelling per
// key.
bool holds_key(const KeySet& set, std::string_view key) {
  return std::find(set.keys.begin(), set.keys.end(), key) != set.keys.end();
}

// With previous keys A, B, C, a document of B, C, D signed by A, B and D gives of_previous 2 and
// an empty unsigned_added. A counts although the document drops it, because the previous set is
// the one that decides.
DocumentSigners document_signers(const KeySet& previous, const KeySet& document,
                                 const SignedKeyDocument& signed_document) {
  std::vector<std::string> added;
  std::copy_if(document.keys.begin(), document.keys.end(), std::back_inserter(added),
               [&](const std::string& key) { return !holds_key(previous, key); });
  const std::set<std::string> new_signers = signers(signed_document, added);
  DocumentSigners found{.of_previous = signers(signed_document, previous.keys).size(),
                        .unsigned_added = {}};
  std::copy_if(added.begin(), added.end(), std::back_inserter(found.unsigned_added),
               [&](const std::string& key) { return !new_signers.contains(key); });
  return found;
}

std::string key_id(std::string_view key_hex) {
  return std::string(key_hex.substr(0, kKeyIdDigits));
}

std::string key_ids(std::span<const std::string> keys) {
  std::vector<std::string> ids;
  ids.reserve(keys.size());
  for (const std::string& key : keys) {
    ids.push_back(key_id(key));
  }
  return fmt::format("{}", fmt::join(ids, ", "));
}

UpdateResult<void> check_key_set(const KeySet& set) {
  if (set.keys.empty()) {
    return UpdateError(fmt::format("key set version {} lists no key", set.version));
  }
  if (set.version == 0) {
    return UpdateError("a key set's version is 1 or more, not 0");
  }
  std::set<std::string> ids;
  for (const std::string& key : set.keys) {
    if (!is_lower_hex_64(key)) {
      return UpdateError(
          fmt::format("key set version {} lists a key that is not 64 lower-case hex digits: {}",
                      set.version, key));
    }
    // Ids are compared, not whole keys, so two different keys that share their first 16 digits are
    // refused as well: a signature names its key by id alone.
    if (!ids.insert(key_id(key)).second) {
      return UpdateError(
          fmt::format("key set version {} lists key {} twice", set.version, key_id(key)));
    }
  }
  // The keys are known to differ by now, so three of them allow a threshold of 1, 2 or 3. Zero
  // would let a successor through without any signature of this set, and 4 could never be met.
  if (set.threshold == 0 || set.threshold > set.keys.size()) {
    return UpdateError(
        fmt::format("key set version {} has the threshold {}, not one from 1 to its {} keys",
                    set.version, set.threshold, set.keys.size()));
  }
  return {};
}

UpdateResult<KeySet> key_set_from_fields(const FieldValues& fields, std::string_view what) {
  KeySet set;
  if (auto numbers = read_decimal_fields(
          fields, {{"version", &set.version}, {"threshold", &set.threshold}}, what);
      !numbers) {
    return numbers.error();
  }
  // at() relies on known_fields() having refused a text without a "key" line. The views are copied
  // into strings, so the set may outlive the text.
  for (const std::string_view key : fields.at("key")) {
    set.keys.emplace_back(key);
  }
  if (fields.contains("serial_floor")) {
    if (auto floor = read_decimal_fields(fields, {{"serial_floor", &set.serial_floor}}, what);
        !floor) {
      return floor.error();
    }
  }
  if (auto valid = check_key_set(set); !valid) {
    return valid.error();
  }
  return set;
}

UpdateResult<KeySet> parse_key_document(std::string_view text) {
  const UpdateResult<std::vector<LineField>> lines =
      read_line_text(text, kKeyDocumentFirstLine, kWhat);
  if (!lines) {
    return lines.error();
  }
  const auto fields = known_fields(*lines, kKeySetRules, kWhat);
  if (!fields) {
    return fields.error();
  }
  return key_set_from_fields(*fields, kWhat);
}

std::string key_document_text(const KeySet& set) {
  std::string text = fmt::format("{}\nversion {}\nthreshold {}\n", kKeyDocumentFirstLine,
                                 set.version, set.threshold);
  for (const std::string& key : set.keys) {
    text += fmt::format("key {}\n", key);
  }
  // A floor of 0 is written as no line at all, which kKeySetRules allows.
  if (set.serial_floor != 0) {
    text += fmt::format("serial_floor {}\n", set.serial_floor);
  }
  return text;
}

const KeySet& built_in_key_set() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; concurrent first calls wait for the one initialization.
  static const KeySet set = read_built_in_key_set();
  return set;
}

// Documents accepted before a refusal stay adopted, and those after it are not looked at. With
// version 3 known, a chain of 1 to 5 passes over 1, 2 and 3, checks 4 against 3 and then 5 against
// 4.
ChainWalk walk_key_chain(const KeySet& known, std::span<const SignedKeyDocument> chain) {
  ChainWalk walk{.adopted = known, .notes = {}};
  std::uint64_t newest = 0;
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const SignedKeyDocument& signed_document = chain[index];
    const UpdateResult<KeySet> document = parse_key_document(signed_document.document);
    if (!document) {
      walk.notes.push_back(fmt::format("Key document {} of the announcement is refused: {}",
                                       index + 1, document.error().message()));
      walk.stopped = true;
      return walk;
    }
    newest = std::max(newest, document->version);
    const KeySet& current = walk.adopted;
    // Passed over without a look at its signatures, since it can change nothing; it still had to
    // parse, and it counts towards `newest`.
    if (document->version <= current.version) {
      continue;
    }
    const auto refused = [&](const std::string& why) {
      walk.notes.push_back(fmt::format(
          "Key document version {} is refused, and the keys of version {} stay trusted: {}",
          document->version, current.version, why));
      walk.stopped = true;
    };
    if (document->version != current.version + 1) {
      refused(
          fmt::format("it does not follow version {} (a document is one version more than "
                      "the one before it)",
                      current.version));
      return walk;
    }
    const DocumentSigners signed_by = document_signers(current, *document, signed_document);
    // The threshold is the current set's, not the document's own, so a document cannot lower the
    // bar for its own adoption.
    if (signed_by.of_previous < current.threshold) {
      refused(fmt::format("it is signed by {} of the keys of version {} ({}), and needs {}",
                          signed_by.of_previous, current.version, key_ids(current.keys),
                          current.threshold));
      return walk;
    }
    if (!signed_by.unsigned_added.empty()) {
      refused(fmt::format("key {}, which it adds, did not sign it",
                          key_id(signed_by.unsigned_added.front())));
      return walk;
    }
    std::vector<std::string> dropped;
    std::copy_if(current.keys.begin(), current.keys.end(), std::back_inserter(dropped),
                 [&](const std::string& key) { return !holds_key(*document, key); });
    walk.notes.push_back(
        fmt::format("Adopted key document version {}: keys {} (threshold {}){}{}",
                    document->version, key_ids(document->keys), document->threshold,
                    dropped.empty() ? std::string() : "; no longer trusted: " + key_ids(dropped),
                    document->serial_floor > current.serial_floor
                        ? fmt::format("; no serial below {} is believed", document->serial_floor)
                        : std::string()));
    // Taken before the assignment, because `current` refers to walk.adopted and would then show
    // the document's own floor. The floor never falls: 40 followed by a document with 25 stays 40.
    const std::uint64_t floor = std::max(current.serial_floor, document->serial_floor);
    walk.adopted = *document;
    walk.adopted.serial_floor = floor;
  }
  if (!chain.empty() && newest < known.version) {
    walk.notes.push_back(fmt::format(
        "The announcement's key documents end at version {}, older than version {} that this "
        "program knows: nothing changes",
        newest, known.version));
  }
  return walk;
}

UpdateResult<KeySet> verify_key_chain(std::span<const SignedKeyDocument> chain) {
  if (chain.empty()) {
    return UpdateError("the key chain holds no document");
  }
  const UpdateResult<KeySet> first = parse_key_document(chain.front().document);
  if (!first) {
    return UpdateError("Key document 1 of the chain is refused: " + first.error().message());
  }
  if (first->version != 1) {
    return UpdateError(fmt::format("the key chain begins at version {}, not 1", first->version));
  }
  // Against an empty previous set every key counts as added, so each one must have signed,
  // whatever threshold the document names.
  if (const DocumentSigners signed_by = document_signers({}, *first, chain.front());
      !signed_by.unsigned_added.empty()) {
    return UpdateError(
        fmt::format("Key document version 1 is signed by {} of its {} keys, and needs all of them",
                    first->keys.size() - signed_by.unsigned_added.size(), first->keys.size()));
  }
  const ChainWalk walk = walk_key_chain(*first, chain.subspan(1));
  // A refusal adds its note just before the walk returns, so the last note is the reason for the
  // stop.
  if (walk.stopped) {
    return UpdateError(walk.notes.back());
  }
  return walk.adopted;
}

}  // namespace self_update
