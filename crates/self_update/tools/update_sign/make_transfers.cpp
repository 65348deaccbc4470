/*
 * Makes the smaller downloads that can stand in for the full image: one patch per earlier image,
 * and the image compressed by itself. make_transfers() first reads and compares the earlier
 * images, then takes each through compressed() and rebuilds(), so a transfer is listed only after
 * it was decoded back to the image. Results collect in `made` with their bytes, patches in the
 * order given and the compressed image last. A final loop writes the files after the last check.
 * `made` should come in empty, as that loop writes whatever it holds.
 */
#include "make_transfers.hpp"

#include <fmt/core.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "self_update/program_identity.hpp"
#include "self_update/update_image.hpp"
#include "transfer/rebuild_image.hpp"
#include "verify/digest.hpp"

namespace update_sign {
namespace {

// A base is named by the first digits of its digest, as keys are.
constexpr std::size_t kShownDigits = 16;

using Encoder = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// `image` compressed at `level`, as a patch from `base` when it is not
// empty: the base is zstd's prefix, with a window that reaches back over
// all of it and long-distance matching, as `zstd --patch-from` does.
std::optional<std::string> compressed(std::string_view image, std::string_view base, int level) {
  // Null when memory runs out; otherwise the unique_ptr frees the context on each return below.
  const Encoder encoder(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!encoder) {
    return std::nullopt;
  }
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    return ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), parameter, value)) == 0U;
  };
  // With the checksum off, the frame carries no check value of its own; the size and digest in the
  // transfer's line describe it.
  bool ready = set(ZSTD_c_compressionLevel, level) && set(ZSTD_c_checksumFlag, 0);
  if (!base.empty()) {
    // Worked out for the larger of the two: 60 MB for a 60 MB base and a 40 MB image.
    // ZSTD_CCtx_refPrefix() keeps a reference and not a copy, so `base` has to stay alive until
    // ZSTD_compress2() returns.
    const int window = self_update::transfer_window_log(std::max(image.size(), base.size()));
    ready = ready && set(ZSTD_c_windowLog, window) && set(ZSTD_c_enableLongDistanceMatching, 1) &&
            ZSTD_isError(ZSTD_CCtx_refPrefix(encoder.get(), base.data(), base.size())) == 0U;
  }
  if (!ready) {
    return std::nullopt;
  }
  // ZSTD_compressBound() gives the worst case for this size, so the single call has room enough;
  // the resize below drops the unused end.
  std::string out(ZSTD_compressBound(image.size()), '\0');
  const std::size_t written =
      ZSTD_compress2(encoder.get(), out.data(), out.size(), image.data(), image.size());
  if (ZSTD_isError(written) != 0U) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// Whether `transfer` rebuilds `image` from `base` with the programs' decoder.
bool rebuilds(const std::string& transfer, std::string_view base, const std::string& image) {
  self_update::UpdateImage held(transfer.size(), 0);
  const auto room = held.tail();
  if (!room || !held.commit(transfer.size())) {
    return false;
  }
  std::memcpy(room->data(), transfer.data(), transfer.size());
  // The rebuilt bytes are compared in full with the image, so settings in compressed() that the
  // decoder does not accept show up here, before a transfer is published.
  const auto rebuilt = self_update::rebuild_image(std::move(held), base, image.size());
  return rebuilt && rebuilt->bytes() == image;
}

std::string sha256_of(std::string_view bytes) {
  const auto digest = self_update::image_sha256_hex(bytes);
  return digest ? *digest : std::string();
}

}  // namespace

std::optional<Stop> make_transfers(const std::string& image, const std::string& url,
                                   const TransferOptions& options,
                                   std::vector<MadeTransfer>& made) {
  const std::string image_sha256 = sha256_of(image);
  // The transfers' URLs are the image's with a suffix: one that a query or
  // a fragment ends, or that names no file, would lead elsewhere.
  const std::string name = url.substr(url.find_last_of('/') + 1);
  // For a URL that ends in /app-2.0, `name` is app-2.0, and the same suffix is later added to both
  // the URL and the file name. Without a slash, npos + 1 is 0 and the whole text is the name.
  if (url.find_first_of("?#") != std::string::npos || name.empty()) {
    return Stop{SignStatus::kRefused,
                fmt::format("the URL {} has a query or a fragment, or ends in /: the transfers' "
                            "URLs are made by adding to its last segment",
                            url)};
  }
  // Digests of the earlier images read so far. Comparing content and not paths finds one image
  // given under two names, which would make two transfers with the same file name.
  std::vector<std::string> bases;
  struct Way {
    std::string base;  // empty: the compressed image
    std::string path;
  };
  std::vector<Way> ways;
  for (const std::string& path : options.patch_from) {
    std::string base;
    if (auto refused = read_image(path, base, "earlier image")) {
      return refused;
    }
    const std::string base_sha256 = sha256_of(base);
    if (base_sha256 == image_sha256) {
      return Stop{SignStatus::kRefused, fmt::format("--patch-from {} is the image itself", path)};
    }
    if (std::find(bases.begin(), bases.end(), base_sha256) != bases.end()) {
      return Stop{SignStatus::kRefused,
                  fmt::format("--patch-from {} is an image given before", path)};
    }
    bases.push_back(base_sha256);
    ways.push_back({std::move(base), path});
  }
  // The entry without a base is the image compressed by itself, so that transfer is made even when
  // no earlier image is given.
  ways.push_back({{}, {}});
  for (const Way& way : ways) {
    std::string base_version;
    if (!way.base.empty()) {
      // Both levels are tested: the outer one fails when the lookup does, the inner one when the
      // image has no note.
      const auto identity = self_update::read_program_identity(way.base);
      if (!identity || !*identity) {
        return Stop{
            SignStatus::kRefused,
            fmt::format("--patch-from {} is no program image (it has no identity note)", way.path)};
      }
      base_version = (*identity)->version;
    }
    const std::optional<std::string> transfer = compressed(image, way.base, options.level);
    if (!transfer || !rebuilds(*transfer, way.base, image)) {
      return Stop{SignStatus::kRefused,
                  fmt::format("the {} does not rebuild the image",
                              way.base.empty() ? std::string("compressed image")
                                               : "patch from " + way.path)};
    }
    const std::string from = way.base.empty() ? std::string() : sha256_of(way.base);
    // A base whose digest begins 0123456789abcdef gives .from-0123456789abcdef.zst. The name holds
    // only these 16 digits; from_sha256 carries the digest in full.
    const std::string suffix =
        from.empty() ? std::string(".zst") : ".from-" + from.substr(0, kShownDigits) + ".zst";
    // The reference is good until the next emplace_back, so it is used within this pass only. The
    // entry goes in before its path is checked, so after a refusal `made` can list transfers that
    // have no file.
    MadeTransfer& transfer_made = made.emplace_back(MadeTransfer{
        .line = {.encoding = std::string(from.empty() ? self_update::kZstdEncoding
                                                      : self_update::kZstdPatchEncoding),
                 .from_sha256 = from.empty() ? std::nullopt : std::optional(from),
                 .size = transfer->size(),
                 .sha256 = sha256_of(*transfer)},
        .file = (std::filesystem::path(options.directory) / (name + suffix)).string(),
        .url = url + suffix,
        .base_version = base_version,
        .bytes = *transfer});
    // None may take the place of a file the run reads or writes.
    if (auto refused = check_output(transfer_made.file, options.inputs)) {
      return refused;
    }
    // Compares absolute, normalised path text, so out/./app.zst and out/app.zst are the same and
    // neither file has to exist. An empty path stands for an input that was not given and matches
    // nothing.
    const auto same_name = [&](const std::string& other) {
      return !other.empty() && std::filesystem::absolute(other).lexically_normal() ==
                                   std::filesystem::absolute(transfer_made.file).lexically_normal();
    };
    for (const auto& [what, path] : options.inputs) {
      if (same_name(path)) {
        return Stop{
            SignStatus::kRefused,
            fmt::format("the transfer {} would be written over the {}", transfer_made.file, what)};
      }
    }
  }
  // Written once every transfer is made and checked: a refusal writes none.
  for (const MadeTransfer& transfer : made) {
    // A failed write ends the loop; transfers written before it are not removed here.
    if (auto failed = write_output(transfer.file, "transfer", transfer.bytes)) {
      return failed;
    }
  }
  return std::nullopt;
}

}  // namespace update_sign
