// Streaming SHA-256 for program images, through OpenSSL's EVP layer, whose
// SHA extensions keep up with a loopback download.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace self_update {

class ImageDigest {
 public:
  ImageDigest();
  void update(std::string_view bytes);
  // Lower-case hexadecimal digest; ends the computation.
  [[nodiscard]] std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

[[nodiscard]] std::string image_sha256_hex(std::string_view bytes);

// Same length and equal ignoring ASCII letter case.
[[nodiscard]] bool digests_match(std::string_view expected, std::string_view computed);

}  // namespace self_update
