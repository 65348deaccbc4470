#include "web_orvik_engine/sha256.hpp"

#include <array>

#include "result_and_text/text.hpp"

namespace web_orvik_engine {

// libsodium rather than OpenSSL: its SHA-256 needs no library start-up, which
// matters for a program that hashes a few short texts per run.
Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return result_and_text::lower_hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex_digest();
}

}  // namespace web_orvik_engine
