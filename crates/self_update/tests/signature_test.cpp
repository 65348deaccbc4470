/*
 * Checks how an update's signature is verified: hex key, message and hex signature go in, and
 * success or the first error comes out. A published vector shows that a good signature passes, a
 * table fixes the order of the checks and their messages, and a last test signs a digest itself to
 * settle which bytes the signature covers.
 */
#include "self_update/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "helpers.hpp"
#include "verify/digest.hpp"

namespace self_update {
namespace {

using self_update_test::kTestPublicKey;
using self_update_test::sign;

// RFC 8032, section 7.1, test 1: the test key's signature of the empty message.
constexpr const char* kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

TEST(VerifyUpdateSignature, AcceptsTheRfcVectorInEitherCase) {
  EXPECT_TRUE(verify_update_signature(kTestPublicKey, "", kRfcSignature).ok());
  std::string upper = kRfcSignature;
  for (char& c : upper) {
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_TRUE(verify_update_signature(kTestPublicKey, "", upper).ok());
}

TEST(VerifyUpdateSignature, ChecksInOrderAndStopsAtTheFirstFailure) {
  const std::string valid_signature = kRfcSignature;
  // y = 2 is not on the curve.
  const std::string off_curve = "02" + std::string(62, '0');
  struct Case {
    std::string key;
    std::string message;
    std::string signature;
    std::string error;
  };
  // Rows with two faults fix the order: a bad key is reported even when the signature is "nothex".
  // Lengths count decoded bytes, so 62 digits make a key of 31 and 126 digits a signature of 63,
  // each one short.
  const Case cases[] = {
      {"zz" + std::string(62, '0'), "", "nothex",
       "Invalid public key hex: Invalid character 'z' at position 0"},
      {std::string(63, 'a'), "", valid_signature, "Invalid public key hex: Odd number of digits"},
      {std::string(62, 'a'), "", valid_signature,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {off_curve, "", "nothex", "Invalid Ed25519 verifying key point: "},
      {kTestPublicKey, "", "0g", "Invalid signature hex: Invalid character 'g' at position 1"},
      {kTestPublicKey, "", valid_signature.substr(0, 126),
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {kTestPublicKey, "", "", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {kTestPublicKey, "x", valid_signature, "Ed25519 cryptographic signature mismatch: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = verify_update_signature(c.key, c.message, c.signature);
    ASSERT_FALSE(result.ok());
    // Compares just the start of the message, since some expected texts end in ": " and whatever
    // detail follows is left open.
    EXPECT_EQ(result.error().message().substr(0, c.error.size()), c.error);
  }
}

// The signed message is the digest's 64 hex characters. Signing the 32 bytes they stand for must
// not verify, though key and image are the same.
TEST(VerifyUpdateSignature, CoversTheDigestTextNotItsBytes) {
  const std::string digest = *self_update::image_sha256_hex("image");
  EXPECT_TRUE(verify_update_signature(kTestPublicKey, digest, sign(digest)).ok());

  std::array<unsigned char, 32> raw{};
  sodium_hex2bin(raw.data(), raw.size(), digest.data(), digest.size(), nullptr, nullptr, nullptr);
  // The length is passed explicitly because raw digest bytes may include a zero, which would end a
  // C string early.
  const std::string over_raw =
      sign(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  EXPECT_FALSE(verify_update_signature(kTestPublicKey, digest, over_raw).ok());
}

}  // namespace
}  // namespace self_update
