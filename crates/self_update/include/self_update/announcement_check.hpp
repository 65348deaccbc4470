// What can be told of an announcement from its own words and the key that
// the build trusts, before any byte of its image is requested. Nothing here
// throws.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// Whether a release-notes URL may be shown to the operator as a link to
// follow: https://, with a host and no user or password.
[[nodiscard]] bool is_allowed_notes_url(std::string_view url);

// The refusal of a signature that does not verify (the digest's or the
// statement's), over `cause`: what was checked against what, and why not.
[[nodiscard]] UpdateError signature_failure(UpdateError cause);

// The refusal of a download URL that the transport rule refuses, the URL
// shown without its password.
[[nodiscard]] UpdateError insecure_download_url(std::string_view url);

// The announcement's signature over its sha256 text, with any key of
// `trusted_keys` (public keys, 64 hex digits): fails with the
// signature-absent refusal, or with the verification's failure (its causes
// name the keys and the signature library's reason).
[[nodiscard]] UpdateResult<void> check_announced_signature(
    const UpdateMetadata& metadata, std::span<const std::string> trusted_keys);

// The download URL passes the transport rule and reads as a URL, sha256 is
// 64 hexadecimal digits, a notes_url (when given) is one that
// is_allowed_notes_url() takes, and a signature over the digest verifies
// with a key of `trusted_keys`. Fails with the reason, in the words the
// download would use.
[[nodiscard]] UpdateResult<void> check_announcement(const UpdateMetadata& metadata,
                                                    std::span<const std::string> trusted_keys);

}  // namespace self_update
