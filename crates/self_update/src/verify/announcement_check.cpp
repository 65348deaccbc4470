#include "self_update/announcement_check.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "result_and_text/text.hpp"
#include "self_update/signature.hpp"
#include "self_update/transport_rule.hpp"
#include "self_update/url.hpp"

namespace self_update {
namespace {

UpdateError signature_absent(const UpdateMetadata& metadata) {
  return UpdateError(fmt::format(
      "[OTA SECURITY] CRITICAL: Update v{} rejected \u2014 Ed25519 signature absent. All OTA "
      "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded.",
      metadata.version_available));
}

bool is_sha256_hex(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  // The length has to be tested as well: all_of() is true for an empty range, so the characters
  // alone would let an empty text pass.
  return text.size() == kDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Whether the signature is over the digest in another letter case than the
// announcement gives it: a publisher's tool that changed the case after
// signing, which no check of the bytes as written can pass.
bool signed_in_other_case(const UpdateMetadata& metadata, std::span<const std::string> keys) {
  std::string upper(metadata.sha256);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const std::string& other : {result_and_text::ascii_lower_case(metadata.sha256), upper}) {
    for (const std::string& key : keys) {
      if (other != metadata.sha256 &&
          verify_update_signature(key, other, *metadata.signature_hex)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool is_allowed_notes_url(std::string_view url) {
  const UpdateResult<ParsedUrl> notes = parse_url(url);
  return notes && notes->scheme == "https" && !notes->has_userinfo;
}

UpdateError signature_failure(UpdateError cause) {
  return UpdateError(
      "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and "
      "discarded. Possible supply-chain tampering detected.",
      std::move(cause));
}

UpdateError insecure_download_url(std::string_view url) {
  return UpdateError("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " +
                     shown_url(url));
}

UpdateResult<void> check_announced_signature(const UpdateMetadata& metadata,
                                             std::span<const std::string> trusted_keys) {
  if (!metadata.signature_hex) {
    return signature_absent(metadata);
  }
  UpdateResult<void> verified = UpdateError("no key is trusted");
  for (const std::string& key : trusted_keys) {
    verified = verify_update_signature(key, metadata.sha256, *metadata.signature_hex);
    if (verified) {
      return {};
    }
  }
  UpdateError mismatch = verified.error();
  if (signed_in_other_case(metadata, trusted_keys)) {
    mismatch = UpdateError(
        mismatch.message(),
        UpdateError("the signature is over this digest in another letter case: it covers the "
                    "sha256 text exactly as written, so the announcement must give it as it "
                    "was signed"));
  }
  // The key is named so that a publisher sees a key mix-up at once.
  return signature_failure(UpdateError(
      fmt::format(
          "checked against the key{} this program trusts: {}", trusted_keys.size() == 1 ? "" : "s",
          result_and_text::ascii_lower_case(fmt::format("{}", fmt::join(trusted_keys, ", ")))),
      std::move(mismatch)));
}

UpdateResult<void> check_announcement(const UpdateMetadata& metadata,
                                      std::span<const std::string> trusted_keys) {
  if (!is_allowed_download_url(metadata.download_url)) {
    return insecure_download_url(metadata.download_url);
  }
  // A URL that the download could not even send (a space, a control
  // character) is no update that a check may call available.
  if (const UpdateResult<ParsedUrl> url = parse_url(metadata.download_url); !url) {
    return UpdateError(
        "The announced download_url cannot be requested: " + shown_url(metadata.download_url),
        url.error());
  }
  // Spaces around the digest pass the download's comparison but never the
  // swap's, so they are refused here.
  if (!is_sha256_hex(metadata.sha256)) {
    return UpdateError("The announced sha256 is not 64 hexadecimal digits: " + metadata.sha256);
  }
  if (metadata.notes_url && !is_allowed_notes_url(*metadata.notes_url)) {
    return UpdateError(
        "The announced notes_url is not an https:// URL without a user or password: " +
        shown_url(*metadata.notes_url));
  }
  return check_announced_signature(metadata, trusted_keys);
}

}  // namespace self_update
