// The update announcement and its JSON form. Nothing here throws.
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
  std::optional<std::string> notes_url;  // the release notes, an https:// URL
};

// Reads an announcement from JSON text: an object with the string members
// version_available, download_url and sha256, optionally signature_hex
// (string or null), mandatory (boolean) and notes_url (string). Unknown
// members are ignored; a
// member named twice, a missing required member or a wrong type is an error.
[[nodiscard]] UpdateResult<UpdateMetadata> parse_update_metadata(std::string_view json);

}  // namespace self_update
