/*
 * Turns a chain of signed key documents into a JSON array in chain order, keeping each document as
 * a string rather than nested JSON, since its signatures cover that exact text and would not match
 * a reformatted copy.
 */
#include "chain_json.hpp"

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

}  // namespace update_sign
