// Rebuilding an image from any bytes: whatever a transfer holds, the
// rebuilt image is what zstd's one-shot decoder makes of the same bytes
// within the same bound, and carries its own digest; what the one-shot
// decoder refuses is refused; nothing passes the bound.
#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_getFrameHeader
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "transfer/rebuild_image.hpp"
#include "verify/digest.hpp"

namespace {

// Small enough to run fast, large enough for frames of several blocks.
constexpr std::uint64_t kBound = std::uint64_t{1} << 20U;

// Whether a frame of `input` names a window larger than an image of kBound
// can need (the next power of two above it, and one more).
bool names_a_larger_window(std::string_view input) {
  constexpr std::uint64_t kLargestWindow = kBound << 2U;
  while (!input.empty()) {
    ZSTD_frameHeader header{};
    const std::size_t length = ZSTD_findFrameCompressedSize(input.data(), input.size());
    if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0 ||
        ZSTD_isError(length) != 0U) {
      return false;
    }
    if (header.frameType == ZSTD_frame && header.windowSize > kLargestWindow) {
      return true;
    }
    input.remove_prefix(length);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  self_update::UpdateImage transfer(size, 0);
  const auto room = transfer.tail();
  if (!room || !transfer.commit(size)) {
    std::abort();
  }
  if (size > 0) {
    std::memcpy(room->data(), data, size);
  }
  const auto rebuilt = self_update::rebuild_image(std::move(transfer), {}, kBound);

  std::string reference(kBound, '\0');
  const std::size_t decoded =
      ZSTD_decompress(reference.data(), reference.size(), input.data(), input.size());
  const bool reference_ok = ZSTD_isError(decoded) == 0U;
  if (rebuilt) {
    // What it made is the one-shot decoder's output, digested as it is.
    if (!reference_ok || rebuilt->size() != decoded || rebuilt->size() > kBound ||
        rebuilt->bytes() != std::string_view(reference).substr(0, decoded) ||
        rebuilt->sha256_hex() != *self_update::image_sha256_hex(rebuilt->bytes())) {
      std::abort();
    }
  } else if (reference_ok && !input.empty() && !names_a_larger_window(input)) {
    // Refused only for a window larger than the image can need, which the
    // one-shot decoder does not ask about (or for no frame at all, which
    // it reads as an empty image).
    std::abort();
  }
  return 0;
}
