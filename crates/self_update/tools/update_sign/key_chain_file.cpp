/*
 * Moves a key chain between its file, its JSON form and the key set it leads to. A caller first
 * fills a vector with read_chain_file(), which only parses, then passes it to check_chain(), which
 * verifies it; chain_json() makes the array that is written back. The two checking functions
 * return nullopt on success.
 */
#include "key_chain_file.hpp"

#include <fmt/core.h>

#include <boost/json/object.hpp>

namespace update_sign {

boost::json::array chain_json(std::span<const self_update::SignedKeyDocument> chain) {
  boost::json::array documents;
  for (const self_update::SignedKeyDocument& document : chain) {
    boost::json::array signatures;
    for (const self_update::KeySignature& signature : document.signatures) {
      signatures.push_back(boost::json::object{{"key_id", signature.key_id},
                                               {"signature_hex", signature.signature_hex}});
    }
    documents.push_back(boost::json::object{{"document", document.document},
                                            {"signatures", std::move(signatures)}});
  }
  return documents;
}

// A chain that parses may still fail verification; key_document() relies on this to load one that
// still waits for signatures.
std::optional<Stop> read_chain_file(const std::string& path,
                                    std::vector<self_update::SignedKeyDocument>& chain) {
  std::string text;
  if (auto failed = read_text(path, "key chain", text)) {
    return failed;
  }
  auto read = self_update::parse_key_chain(text);
  if (!read) {
    return Stop{SignStatus::kRefused,
                fmt::format("the key chain {} cannot be read: {}", path, read.error().message())};
  }
  // Assigned last, so on failure the caller's chain keeps what it held.
  chain = std::move(*read);
  return std::nullopt;
}

std::optional<Stop> check_chain(const std::string& path,
                                std::span<const self_update::SignedKeyDocument> chain,
                                self_update::KeySet& newest) {
  auto holds = self_update::verify_key_chain(chain);
  if (!holds) {
    return Stop{SignStatus::kRefused,
                fmt::format("the key chain {} does not hold: {}", path, holds.error().message())};
  }
  newest = std::move(*holds);
  return std::nullopt;
}

}  // namespace update_sign
