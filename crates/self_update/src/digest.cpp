/*
 * Computes SHA-256 over bytes fed in pieces, with one EVP context that the constructor starts,
 * update feeds and hex finishes, and compares the resulting hexadecimal text with an announced
 * digest.
 */
#include "digest.hpp"

#include <array>
#include <new>
#include <span>

#include "result_and_text/text.hpp"

namespace self_update {

ImageDigest::ImageDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

void ImageDigest::update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string ImageDigest::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  // The array has room for OpenSSL's largest digest; SHA-256 fills 32 bytes, so only those become
  // the 64 characters.
  return result_and_text::lower_hex(std::span(digest).first(length));
}

std::string image_sha256_hex(std::string_view bytes) {
  ImageDigest digest;
  digest.update(bytes);
  return digest.hex();
}

bool digest_matches(std::string_view announced, std::string_view computed, DigestText text) {
  const std::string_view expected =
      text == DigestText::kTrimmed ? result_and_text::trim_white_space(announced) : announced;
  // Equal lengths keep computed[i] in range below, and a shortened digest cannot match as a
  // prefix.
  if (expected.size() != computed.size()) {
    return false;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(expected[i]) != lower(computed[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace self_update
