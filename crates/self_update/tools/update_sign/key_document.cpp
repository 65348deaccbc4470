/*
 * Runs one step in the life of a key chain file: check it, append a document, sign the newest one,
 * or append and sign together. key_document() loads the chain into a vector, changes only that
 * copy and rewrites the whole file at the end, so a refusal along the way leaves the file as it
 * was. A new document is pushed first, so signing in the same run signs it and not its
 * predecessor. needs() then counts the signatures for the closing report, which tells the key
 * holders what is still missing.
 */
#include "key_document.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cerrno>

#include "key_chain_file.hpp"
#include "result_and_text/text.hpp"
#include "self_update/key_set.hpp"
#include "self_update/update_metadata.hpp"
#include "verify/line_text.hpp"

namespace update_sign {
namespace {

// The chain in the file at `path`, or none when there is no file yet.
std::optional<Stop> read_chain(const std::string& path,
                               std::vector<self_update::SignedKeyDocument>& chain) {
  struct stat status {};
  // Only ENOENT means a chain yet to begin; after another lstat failure read_chain_file() tries
  // the file itself. lstat does not follow links, so a link whose target is missing counts as
  // present and is not mistaken for a new chain.
  if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
    return std::nullopt;
  }
  return read_chain_file(path, chain);
}

// What the newest document has and still needs: the keys of the one
// before it that signed it, against its threshold, and the keys it adds
// that have not signed.
std::string needs(const std::vector<self_update::SignedKeyDocument>& chain,
                  const self_update::KeySet& newest) {
  // Stays without keys for a chain of one document, so that the keys of version 1 all count as
  // added and have to sign.
  self_update::KeySet previous{.keys = {}};
  if (chain.size() > 1) {
    if (auto read = self_update::parse_key_document(chain[chain.size() - 2].document)) {
      previous = std::move(*read);
    }
  }
  const self_update::DocumentSigners signed_by =
      self_update::document_signers(previous, newest, chain.back());
  const bool first = chain.size() == 1;
  // Enough signatures from the old set are not sufficient alone. With a previous threshold of 2,
  // two old signatures and one added key that has not signed, of_previous passes but
  // unsigned_added is not empty, so the document still needs signatures. Version 1 has no
  // predecessor and skips the threshold.
  const bool complete =
      (first || signed_by.of_previous >= previous.threshold) && signed_by.unsigned_added.empty();
  std::string said = fmt::format("key document version {} (keys {}, threshold {})", newest.version,
                                 self_update::key_ids(newest.keys), newest.threshold);
  if (!first) {
    said += fmt::format(": signed by {} of the {} keys of version {} that it needs",
                        signed_by.of_previous, previous.threshold, newest.version - 1);
  }
  if (!signed_by.unsigned_added.empty()) {
    said += fmt::format("; not yet signed by {}, which it adds",
                        self_update::key_ids(signed_by.unsigned_added));
  }
  return said + (complete ? "; it is complete" : "; it needs more signatures");
}

}  // namespace

SignStatus key_document(const KeyDocumentOptions& options) {
  // Without this, a run with nothing to do would go on to rewrite an existing chain.
  if (!options.add && !options.key_path && !options.check) {
    return say({SignStatus::kRefused,
                "give --new to add a document, --key to sign one, or both, or --check"});
  }
  // libsodium has to be initialised before its other functions are used. sodium_init() returns 1
  // when that was already done, so only a negative value is a failure.
  if (sodium_init() < 0) {
    return say({SignStatus::kFileError, "libsodium cannot start"});
  }
  std::vector<self_update::SignedKeyDocument> chain;
  if (auto failed = read_chain(options.chain_path, chain)) {
    return say(*failed);
  }
  // Returns before the output step, so a check leaves the file untouched.
  if (options.check) {
    self_update::KeySet newest;
    if (auto refused = check_chain(options.chain_path, chain, newest)) {
      return say(*refused);
    }
    write_line(STDERR_FILENO, fmt::format("corvantis-update-sign: the key chain {} holds: key "
                                          "set version {}, keys {}, threshold {}",
                                          options.chain_path, newest.version,
                                          self_update::key_ids(newest.keys), newest.threshold));
    return SignStatus::kWritten;
  }
  if (options.add) {
    std::uint64_t version = 1;
    // A document after one that does not count yet could never count.
    if (!chain.empty()) {
      if (const auto holds = self_update::verify_key_chain(chain); !holds) {
        return say({SignStatus::kRefused,
                    fmt::format("the key chain {} does not hold yet ({}): complete it before "
                                "adding a document",
                                options.chain_path, holds.error().message())});
      }
    }
    if (!chain.empty()) {
      const auto newest = self_update::parse_key_document(chain.back().document);
      if (!newest) {
        return say({SignStatus::kRefused,
                    "the chain's newest document cannot be read: " + newest.error().message()});
      }
      // Versions are consecutive: a chain that ends in version 3 gets 4, while an empty chain
      // keeps the 1 set above.
      version = newest->version + 1;
    }
    // An omitted threshold or floor goes in as 0; check_key_set() below judges the finished set as
    // a whole.
    self_update::KeySet set{.version = version,
                            .threshold = options.threshold.value_or(0),
                            .keys = {},
                            .serial_floor = 0};
    if (options.serial_floor) {
      const auto floor =
          self_update::decimal_field(*options.serial_floor, "--serial-floor", "the command line");
      if (!floor) {
        return say({SignStatus::kRefused,
                    fmt::format("--serial-floor {} is not a decimal number of 64 bits",
                                *options.serial_floor)});
      }
      set.serial_floor = *floor;
    }
    for (const std::string& key : options.public_keys) {
      // Lowered here so that the letter case typed on the command line does not reach the text
      // that gets signed.
      set.keys.push_back(result_and_text::ascii_lower_case(key));
    }
    if (auto valid = self_update::check_key_set(set); !valid) {
      return say({SignStatus::kRefused, valid.error().message()});
    }
    // The text is made once and stored. Signatures are over this string, so it must not be
    // generated afresh after a key has signed it.
    chain.push_back({.document = self_update::key_document_text(set), .signatures = {}});
  }
  if (chain.empty()) {
    return say({SignStatus::kRefused,
                fmt::format("the key chain {} does not exist: give --new to begin it",
                            options.chain_path)});
  }
  // Parsed at this point because the last document may be the one just added: on a chain ending in
  // version 3, --new makes this version 4.
  const auto newest = self_update::parse_key_document(chain.back().document);
  if (!newest) {
    return say({SignStatus::kRefused,
                "the chain's newest document cannot be read: " + newest.error().message()});
  }
  if (options.key_path) {
    KeyPair keys;
    if (const auto refused = read_key(*options.key_path, keys)) {
      return say(*refused);
    }
    const std::string signer = keys.public_hex();
    // Membership in the newest set or the one before it is enough: a key that the new document
    // drops may still be needed to approve it.
    bool counts = self_update::holds_key(*newest, signer);
    if (chain.size() > 1) {
      const auto previous = self_update::parse_key_document(chain[chain.size() - 2].document);
      counts = counts || (previous && self_update::holds_key(*previous, signer));
    }
    if (!counts) {
      return say({SignStatus::kRefused,
                  fmt::format("key {} is in neither version {} nor the version before it, so its "
                              "signature would not count",
                              self_update::key_id(signer), newest->version)});
    }
    std::vector<self_update::KeySignature>& signatures = chain.back().signatures;
    // Signing again with the same key replaces its signature instead of adding a second entry.
    // Other keys' signatures stay, which lets the holders sign in turn.
    std::erase_if(signatures, [&](const self_update::KeySignature& each) {
      return each.key_id == self_update::key_id(signer);
    });
    signatures.push_back(
        {.key_id = self_update::key_id(signer), .signature_hex = keys.sign(chain.back().document)});
  }
  // Renaming over a link would leave the file it points to unsigned.
  if (const auto refused =
          check_output(options.chain_path, {{"key", options.key_path.value_or("")}})) {
    return say(*refused);
  }
  // Written even while signatures are missing, since the next holder's run starts from this file.
  // kWritten therefore means that the file was saved, not that the newest document is complete.
  if (const auto failed = write_output(options.chain_path, "key chain",
                                       boost::json::serialize(chain_json(chain)) + "\n")) {
    return say(*failed);
  }
  write_line(STDERR_FILENO, "corvantis-update-sign: " + needs(chain, *newest));
  return SignStatus::kWritten;
}

}  // namespace update_sign
