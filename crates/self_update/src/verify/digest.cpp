/*
 * Computes SHA-256 over image bytes and compares digest texts. The calls have an order: create()
 * readies the context, update() may follow repeatedly, and hex() comes last, once.
 * image_sha256_hex() runs that sequence for bytes already in memory.
 */
#include "verify/digest.hpp"

#include <fmt/core.h>
#include <openssl/err.h>

#include <array>
#include <new>
#include <span>

#include "result_and_text/text.hpp"

namespace self_update {

namespace {

UpdateError openssl_failure(std::string_view step) {
  // ERR_get_error() takes the oldest entry off this thread's error queue, so a second call would
  // not give the same error.
  return UpdateError(fmt::format("OpenSSL's SHA-256 failed to {}: {}", step,
                                 ERR_error_string(ERR_get_error(), nullptr)));
}

}  // namespace

UpdateResult<ImageDigest> ImageDigest::create() {
  Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) {
    throw std::bad_alloc();
  }
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return openssl_failure("start");
  }
  return ImageDigest(std::move(context));
}

UpdateResult<void> ImageDigest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    return openssl_failure("read the image");
  }
  return {};
}

UpdateResult<std::string> ImageDigest::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    return openssl_failure("end");
  }
  // The array has room for the largest digest OpenSSL knows; for SHA-256 `length` is 32, so just
  // those bytes become 64 digits and the zeros behind them stay out.
  return result_and_text::lower_hex(std::span(digest).first(length));
}

UpdateResult<std::string> image_sha256_hex(std::string_view bytes) {
  UpdateResult<ImageDigest> digest = ImageDigest::create();
  if (!digest) {
    return digest.error();
  }
  if (UpdateResult<void> read = digest->update(bytes); !read) {
    return read.error();
  }
  return digest->hex();
}

bool digest_matches(std::string_view announced, std::string_view computed, DigestText text) {
  const std::string_view expected =
      text == DigestText::kTrimmed ? result_and_text::trim_white_space(announced) : announced;
  // For " AB12 " against "ab12", kTrimmed matches and kExact does not, as the spaces make the
  // lengths differ.
  return result_and_text::ascii_lower_case(expected) == result_and_text::ascii_lower_case(computed);
}

}  // namespace self_update
