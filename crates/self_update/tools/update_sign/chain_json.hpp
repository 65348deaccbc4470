// The JSON form of a chain of key documents, as a chain file and an
// announcement's key_documents member hold it.
#pragma once

#include <boost/json/array.hpp>
#include <span>

#include "self_update/update_metadata.hpp"

namespace update_sign {

// What parse_key_chain() reads back as `chain`.
[[nodiscard]] boost::json::array chain_json(std::span<const self_update::SignedKeyDocument> chain);

}  // namespace update_sign
