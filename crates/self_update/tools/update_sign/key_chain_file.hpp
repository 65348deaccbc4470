// The key chain file: the JSON array of key documents that the signing
// tool writes and an announcement's key_documents member carries.
#pragma once

#include <boost/json/array.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "self_update/key_set.hpp"
#include "self_update/update_metadata.hpp"
#include "sign_files.hpp"

namespace update_sign {

// What parse_key_chain() reads back as `chain`.
[[nodiscard]] boost::json::array chain_json(std::span<const self_update::SignedKeyDocument> chain);

// Reads the chain in the file at `path`; refused when the file cannot be
// read or holds no chain.
[[nodiscard]] std::optional<Stop> read_chain_file(
    const std::string& path, std::vector<self_update::SignedKeyDocument>& chain);

// The key set that `chain`, read from `path`, leads to from its version 1
// (see verify_key_chain); refused, naming the file, when it does not hold.
[[nodiscard]] std::optional<Stop> check_chain(const std::string& path,
                                              std::span<const self_update::SignedKeyDocument> chain,
                                              self_update::KeySet& newest);

}  // namespace update_sign
