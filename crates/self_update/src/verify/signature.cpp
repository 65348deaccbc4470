/*
 * Verifies a detached Ed25519 signature whose key and signature arrive as hexadecimal text. The
 * library is initialised first, then the key is decoded and checked, then the signature, and only
 * then is the equation tried, each failure with its own message. The message is taken as raw bytes
 * and never decoded.
 */
#include "self_update/signature.hpp"

#include <fmt/core.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace self_update {
namespace {

// Decodes hexadecimal text (either case); the error names the first bad
// character or an odd length.
UpdateResult<std::vector<unsigned char>> decode_hex(std::string_view text) {
  // Characters are checked before the length, so "abz" is reported for its 'z' at position 2, not
  // for its odd length.
  const std::size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string_view::npos) {
    return UpdateError(fmt::format("Invalid character {:?} at position {}", text[bad], bad));
  }
  if (text.size() % 2 != 0) {
    return UpdateError("Odd number of digits");
  }
  std::vector<unsigned char> bytes(text.size() / 2);
  if (bytes.empty()) {
    return bytes;
  }
  // The result can go unread: the text is known to hold only digits, an even number of them, and
  // the buffer is exactly half as long.
  sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, nullptr, nullptr);
  return bytes;
}

}  // namespace

UpdateResult<void> verify_update_signature(std::string_view public_key_hex,
                                           std::string_view message,
                                           std::string_view signature_hex) {
  // sodium_init() returns 1 when it has already run, so repeated calls are fine and only a
  // negative result is a failure.
  if (sodium_init() < 0) {
    return UpdateError("Ed25519 cryptographic signature mismatch: libsodium unavailable");
  }
  const auto key = decode_hex(public_key_hex);
  if (!key) {
    return UpdateError("Invalid public key hex: " + key.error().message());
  }
  // libsodium gets a bare pointer and reads a fixed number of bytes from it, so this length check
  // must come before the key is used; the signature's does the same below.
  if (key->size() != crypto_sign_PUBLICKEYBYTES) {
    return UpdateError("Invalid Ed25519 public key length (must be 32 bytes)");
  }
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
    return UpdateError(
        "Invalid Ed25519 verifying key point: not a canonical point of the main subgroup");
  }
  const auto signature = decode_hex(signature_hex);
  if (!signature) {
    return UpdateError("Invalid signature hex: " + signature.error().message());
  }
  if (signature->size() != crypto_sign_BYTES) {
    return UpdateError("Invalid Ed25519 signature length (must be 64 bytes)");
  }
  if (crypto_sign_verify_detached(signature->data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->data()) != 0) {
    return UpdateError("Ed25519 cryptographic signature mismatch: verification equation failed");
  }
  return {};
}

std::string_view update_verifying_key_hex() { return CORVANTIS_UPDATE_VERIFYING_KEY_HEX; }

}  // namespace self_update
