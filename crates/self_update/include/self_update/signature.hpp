// The Ed25519 check of an announcement's signature, and the key that the
// build trusts. Nothing here throws.
#pragma once

#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// Checks an Ed25519 (RFC 8032, pure) signature over `message`. Fails with
// the hexadecimal decoder's or the signature library's reason.
[[nodiscard]] UpdateResult<void> verify_update_signature(std::string_view public_key_hex,
                                                         std::string_view message,
                                                         std::string_view signature_hex);

// The build's verifying key, 64 hex digits.
[[nodiscard]] std::string_view update_verifying_key_hex();

}  // namespace self_update
