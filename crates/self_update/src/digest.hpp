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

// How an announced digest text is held against a computed one: the
// download takes it with white space around it trimmed, the swap exactly
// as announced (so that a digest with spaces around it passes the first and
// never the second, and such an image is never installed).
enum class DigestText { kTrimmed, kExact };

// Whether `announced`, read as `text` says, has the computed digest's
// length and equals it ignoring ASCII letter case.
[[nodiscard]] bool digest_matches(std::string_view announced, std::string_view computed,
                                  DigestText text);

}  // namespace self_update
