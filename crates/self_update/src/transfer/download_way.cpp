/*
 * Turns an announcement into the ordered list of downloads to try: at most one patch and one
 * compressed image, each smaller than the plain image, then the plain image itself. The list is
 * never empty, and update_from relies on its last entry being the image.
 */
#include "self_update/download_way.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "self_update/statement.hpp"
#include "self_update/transport_rule.hpp"

namespace self_update {

std::vector<DownloadWay> download_ways(const UpdateMetadata& metadata, std::uint64_t image_size,
                                       const std::optional<std::string>& running_sha256) {
  std::optional<DownloadWay> patch;
  std::optional<DownloadWay> compressed;
  const auto keep_smaller = [&](std::optional<DownloadWay>& kept, DownloadWay::Kind kind,
                                const AnnouncedTransfer& transfer) {
    // Both comparisons are strict: for an image of 100 bytes, transfers of 100, 40 and 40 keep the
    // first 40.
    if (transfer.size < image_size && (!kept || transfer.size < kept->size)) {
      kept = DownloadWay{
          .kind = kind, .url = transfer.url, .size = transfer.size, .sha256 = transfer.sha256};
    }
  };
  for (const AnnouncedTransfer& transfer : metadata.transfers) {
    // A way the transport rule would refuse is none to offer.
    if (!is_allowed_download_url(transfer.url)) {
      continue;
    }
    // Without the running file's digest no patch can be matched to its base, but compressed images
    // still count.
    if (transfer.encoding == kZstdPatchEncoding && running_sha256 &&
        transfer.from_sha256 == running_sha256) {
      keep_smaller(patch, DownloadWay::Kind::kPatch, transfer);
    } else if (transfer.encoding == kZstdEncoding) {
      keep_smaller(compressed, DownloadWay::Kind::kCompressed, transfer);
    }
  }
  std::vector<DownloadWay> ways;
  // The patch goes in first, so the stable sort leaves it ahead when both sizes are equal.
  for (std::optional<DownloadWay>* way : {&patch, &compressed}) {
    if (*way) {
      ways.push_back(std::move(**way));
    }
  }
  // The smaller first: a patch from an old release may outweigh the
  // compressed image.
  std::stable_sort(ways.begin(), ways.end(),
                   [](const DownloadWay& a, const DownloadWay& b) { return a.size < b.size; });
  ways.push_back({.kind = DownloadWay::Kind::kImage,
                  .url = metadata.download_url,
                  .size = image_size,
                  .sha256 = metadata.sha256});
  return ways;
}

// Only a patch uses current_version: 1.2.0 gives "patch from v1.2.0".
std::string way_name(const DownloadWay& way, std::string_view current_version) {
  switch (way.kind) {
    case DownloadWay::Kind::kPatch:
      return fmt::format("patch from v{}", current_version);
    case DownloadWay::Kind::kCompressed:
      return "compressed image";
    case DownloadWay::Kind::kImage:
      break;
  }
  return "image";
}

}  // namespace self_update
