// The ways to download an announced image, beside the image itself: a zstd
// patch from the running program, or the image compressed with zstd, each
// covered by a transfer line of the signed statement. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/update_metadata.hpp"

namespace self_update {

struct DownloadWay {
  enum class Kind { kPatch, kCompressed, kImage };
  Kind kind = Kind::kImage;
  std::string url;
  std::uint64_t size = 0;  // bytes to download; the image's: its signed size
  std::string sha256;      // what those bytes digest to
};

// The ways to try, in order, for `metadata`, whose statement was believed
// (its transfers are the statement's): the smallest patch whose base is
// `running_sha256` (the digest of the running program's file) and the
// smallest compressed image, the smaller of them first, each only when it
// is smaller than the image's `image_size` and its URL one that the
// transport rule allows; and last the image itself, which is always there.
// Other encodings and patches from other bases are passed over.
[[nodiscard]] std::vector<DownloadWay> download_ways(
    const UpdateMetadata& metadata, std::uint64_t image_size,
    const std::optional<std::string>& running_sha256);

// What a way is called in lines: "patch from v0.1.0" (the running version
// `current_version` is its base), "compressed image" or "image".
[[nodiscard]] std::string way_name(const DownloadWay& way, std::string_view current_version);

}  // namespace self_update
