// Streaming SHA-256 for program images, through OpenSSL's EVP layer, whose
// SHA extensions keep up with a loopback download.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "self_update/update_error.hpp"

namespace self_update {

class ImageDigest {
 public:
  // A SHA-256 computation; fails with OpenSSL's error when it cannot start.
  // Never throws but for memory.
  [[nodiscard]] static UpdateResult<ImageDigest> create();

  // Fails with OpenSSL's error, after which the digest is of no use.
  [[nodiscard]] UpdateResult<void> update(std::string_view bytes);
  // Lower-case hexadecimal digest; ends the computation.
  [[nodiscard]] UpdateResult<std::string> hex();

 private:
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  explicit ImageDigest(Context context) : context_(std::move(context)) {}

  Context context_;
};

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
[[nodiscard]] UpdateResult<std::string> image_sha256_hex(std::string_view bytes);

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
