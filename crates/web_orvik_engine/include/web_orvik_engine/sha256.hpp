// SHA-256 (FIPS 180-4) rendered as 64 lower-case hexadecimal digits.
#pragma once

#include <sodium/crypto_hash_sha256.h>

#include <string>
#include <string_view>

namespace web_orvik_engine {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// One digest fed in pieces, for callers that hash several texts in order
// without joining them first.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // Ends the computation; the object must not be updated afterwards.
  [[nodiscard]] std::string hex_digest();

 private:
  crypto_hash_sha256_state state_{};
};

}  // namespace web_orvik_engine
