#include "transfer/rebuild_image.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_d_stableOutBuffer, a parameter of the stable call
#include <fmt/core.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "verify/digest.hpp"

namespace self_update {
namespace {

// Input handed to zstd at a time: the transfer's pages before it are given
// back after each call, so that the transfer and the image are never both
// whole in memory.
constexpr std::size_t kInputSlice = std::size_t{1} << 20U;

using Decoder = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

UpdateError zstd_error(std::size_t code) {
  return UpdateError(fmt::format("zstd cannot decode the transfer: {}", ZSTD_getErrorName(code)));
}

}  // namespace

int transfer_window_log(std::uint64_t bytes) {
  const ZSTD_bounds allowed = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  return std::clamp(static_cast<int>(std::bit_width(bytes)) + 1, allowed.lowerBound,
                    allowed.upperBound);
}

UpdateResult<UpdateImage> rebuild_image(UpdateImage transfer, std::string_view base,
                                        std::uint64_t max_bytes) {
  const Decoder decoder(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!decoder) {
    return out_of_memory();
  }
  for (const auto& [parameter, value] :
       {std::pair{ZSTD_d_windowLogMax, transfer_window_log(max_bytes + base.size())},
        std::pair{ZSTD_d_stableOutBuffer, 1}}) {
    if (const std::size_t set = ZSTD_DCtx_setParameter(decoder.get(), parameter, value);
        ZSTD_isError(set) != 0U) {
      return zstd_error(set);
    }
  }
  if (!base.empty()) {
    if (const std::size_t referred = ZSTD_DCtx_refPrefix(decoder.get(), base.data(), base.size());
        ZSTD_isError(referred) != 0U) {
      return zstd_error(referred);
    }
  }
  UpdateImage image(max_bytes, 0);
  const UpdateResult<std::span<char>> room = image.tail();
  if (!room) {
    return room.error();
  }
  UpdateResult<ImageDigest> digest = ImageDigest::create();
  if (!digest) {
    return digest.error();
  }
  const std::string_view input = transfer.bytes();
  ZSTD_outBuffer output{room->data(), room->size(), 0};
  std::size_t read = 0;
  std::size_t left_in_frame = 1;  // what zstd's last call still expected
  const auto past_the_cap = [&] {
    return UpdateError(fmt::format(
        "the rebuilt image would pass the {} bytes of its signed statement", max_bytes));
  };
  while (read < input.size()) {
    ZSTD_inBuffer slice{input.data() + read, std::min(kInputSlice, input.size() - read), 0};
    const std::size_t written = output.pos;
    left_in_frame = ZSTD_decompressStream(decoder.get(), &output, &slice);
    if (ZSTD_isError(left_in_frame) != 0U) {
      return ZSTD_getErrorCode(left_in_frame) == ZSTD_error_dstSize_tooSmall
                 ? past_the_cap()
                 : zstd_error(left_in_frame);
    }
    if (auto digested =
            digest->update(std::string_view(room->data() + written, output.pos - written));
        !digested) {
      return digested.error();
    }
    read += slice.pos;
    transfer.release_pages_before(read);
    // A frame that wants more room than is left; what follows a frame that
    // ended there is read, whatever it is.
    if (output.pos == output.size && left_in_frame != 0) {
      return past_the_cap();
    }
    if (slice.pos == 0 && output.pos == written) {
      break;  // zstd takes nothing more: what it holds is not a whole frame
    }
  }
  if (left_in_frame != 0) {
    return UpdateError("the transfer ends inside a zstd frame");
  }
  if (auto committed = image.commit(output.pos); !committed) {
    return committed.error();
  }
  UpdateResult<std::string> hex = digest->hex();
  if (!hex) {
    return hex.error();
  }
  image.set_sha256_hex(std::move(*hex));
  return image;
}

}  // namespace self_update
