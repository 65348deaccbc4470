// Rebuilding an image from any bytes: whatever a transfer holds, the
// rebuilt image is what zstd's one-shot decoder makes of the same bytes
// within the same bound, and carries its own digest; what the one-shot
// decoder refuses is refused; nothing passes the bound. The streaming
// decoder refuses more than the one-shot one, in two ways that the format
// forbids: a window larger than the image can need, and a raw or RLE block
// longer than its frame's largest block.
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

// Whether `frame` holds a raw or RLE block longer than the frame's largest
// block (its window, at most 128 KiB): the one-shot decoder writes such a
// block out, the streaming one finds the frame corrupt.
bool holds_an_overlong_block(std::string_view frame, const ZSTD_frameHeader& header) {
  constexpr std::size_t kBlockHeader = 3;
  constexpr std::uint32_t kRaw = 0;
  constexpr std::uint32_t kRle = 1;
  std::size_t at = header.headerSize;
  while (frame.size() - at >= kBlockHeader) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[at + i]));
    };
    const std::uint32_t block = byte(0) | byte(1) << 8U | byte(2) << 16U;
    const std::uint32_t type = (block >> 1U) & 3U;
    const std::uint32_t length = block >> 3U;
    if ((type == kRaw || type == kRle) && length > header.blockSizeMax) {
      return true;
    }
    const std::size_t stored = type == kRle ? 1 : length;
    if ((block & 1U) != 0 || frame.size() - at - kBlockHeader < stored) {
      return false;
    }
    at += kBlockHeader + stored;
  }
  return false;
}

// Whether a frame of `input` is one that the streaming decoder alone
// refuses: it names a window larger than an image of kBound can need (the
// next power of two above it, and one more), or holds an overlong block.
bool only_streaming_refuses(std::string_view input) {
  constexpr std::uint64_t kLargestWindow = kBound << 2U;
  while (!input.empty()) {
    ZSTD_frameHeader header{};
    const std::size_t length = ZSTD_findFrameCompressedSize(input.data(), input.size());
    if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0 ||
        ZSTD_isError(length) != 0U) {
      return false;
    }
    if (header.frameType == ZSTD_frame &&
        (header.windowSize > kLargestWindow ||
         holds_an_overlong_block(input.substr(0, length), header))) {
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
  } else if (reference_ok && !input.empty() && !only_streaming_refuses(input)) {
    // Refused only where the streaming decoder is stricter (or for no
    // frame at all, which the one-shot decoder reads as an empty image).
    std::abort();
  }
  return 0;
}
