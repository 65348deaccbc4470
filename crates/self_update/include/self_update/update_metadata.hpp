// The update announcement and the rules it is judged by: its JSON form,
// which version is newer, where an image may come from, and the signature
// over its digest. Plain functions of their arguments and the build's key;
// none throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// Largest image accepted: 150 MB (157,286,400 bytes); messages derive the
// number of megabytes from it.
inline constexpr std::uint64_t MAX_UPDATE_BYTES = std::uint64_t{150} << 20U;

// The update announcement.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;  // 64 hex digits, either case; also the signed message
  std::optional<std::string> signature_hex;
  bool mandatory = false;
};

// Reads an announcement from JSON text: an object with the string members
// version_available, download_url and sha256, optionally signature_hex
// (string or null) and mandatory (boolean). Unknown members are ignored; a
// member named twice, a missing required member or a wrong type is an error.
[[nodiscard]] UpdateResult<UpdateMetadata> parse_update_metadata(std::string_view json);

// `text` as the facility shows texts that came from outside (announcement
// texts, file names, servers' words): control characters (C0, DEL, C1) as
// \xNN, so that a line feed cannot pass for a line of its own nor an escape
// sequence reach the terminal, and the line and paragraph separators and
// bidirectional controls (U+2028 to U+202E, U+2066 to U+2069) as \u{NNNN},
// so that nothing changes how the line reads.
[[nodiscard]] std::string shown_on_one_line(std::string_view text);

// True when `available` reads as a greater version list than `current`.
[[nodiscard]] bool is_newer_version(std::string_view current, std::string_view available);

// True when neither version is newer than the other ("0.2" and "v0.2.0").
[[nodiscard]] bool is_same_version(std::string_view first, std::string_view second);

// Whether the image may be fetched from `url`: https, or plain http to the
// loopback host 127.0.0.1 or localhost.
[[nodiscard]] bool is_allowed_download_url(std::string_view url);

// Checks an Ed25519 (RFC 8032, pure) signature over `message`. Fails with
// the hexadecimal decoder's or the signature library's reason.
UpdateResult<void> verify_update_signature(std::string_view public_key_hex,
                                           std::string_view message,
                                           std::string_view signature_hex);

// The build's verifying key, 64 hex digits.
[[nodiscard]] std::string_view update_verifying_key_hex();

// What can be told of an announcement before any byte of its image is
// requested: the download URL passes the transport rule, sha256 is 64
// hexadecimal digits, and a signature over it verifies with the key built
// in. Fails with the reason, in the words the download would use.
[[nodiscard]] UpdateResult<void> check_announcement(const UpdateMetadata& metadata);

}  // namespace self_update
