// Rebuilding an image from a zstd transfer: what it decodes, and the bounds
// that hold whatever a frame asks for.
#include "transfer/rebuild_image.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>

#include "verify/digest.hpp"

namespace self_update {
namespace {

// Bytes that compress a little, as a program does.
std::string program_like(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at) {
    bytes[at] = static_cast<char>(random() % 16U);
  }
  return bytes;
}

UpdateImage image_of(std::string_view bytes) {
  UpdateImage image(bytes.size(), 0);
  const UpdateResult<std::span<char>> room = image.tail();
  EXPECT_TRUE(room.ok());
  std::memcpy(room->data(), bytes.data(), bytes.size());
  EXPECT_TRUE(image.commit(bytes.size()).ok());
  return image;
}

// `bytes` compressed, as a patch from `base` when it is not empty; with
// `window_log`, a frame whose length is not known, naming that window.
std::string compressed(std::string_view bytes, std::string_view base = {}, int window_log = 0) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (!base.empty()) {
    ZSTD_CCtx_refPrefix(context, base.data(), base.size());
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 23);
  }
  if (window_log != 0) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  }
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  // Continued before it is ended: the frame does not state its length.
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  std::size_t left = 1;
  while (left != 0) {
    left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    EXPECT_EQ(ZSTD_isError(left), 0U) << ZSTD_getErrorName(left);
  }
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

std::string rebuilt(std::string_view transfer, std::string_view base, std::uint64_t max_bytes) {
  UpdateResult<UpdateImage> image = rebuild_image(image_of(transfer), base, max_bytes);
  return image ? std::string(image->bytes()) : "error: " + image.error().message();
}

TEST(RebuildImage, DecodesACompressedImageAndAPatchAndDigestsWhatItRebuilt) {
  const std::string older = program_like(std::size_t{3} << 20U, 1);
  std::string newer = older;
  newer.replace(1000, 5000, program_like(7000, 2));
  newer += program_like(100000, 3);
  const std::string patch = compressed(newer, older);
  EXPECT_LT(patch.size(), newer.size() / 10);

  struct Case {
    std::string name;
    std::string transfer;
    std::string base;
  };
  const Case cases[] = {
      {"compressed", compressed(newer), ""},
      {"a patch from its base", patch, older},
      // Frames one after another are one image.
      {"two frames", compressed(newer.substr(0, 5000)) + compressed(newer.substr(5000)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateResult<UpdateImage> image = rebuild_image(image_of(c.transfer), c.base, newer.size());
    ASSERT_TRUE(image.ok()) << image.error().message();
    EXPECT_TRUE(image->bytes() == newer);
    EXPECT_EQ(image->sha256_hex(), *image_sha256_hex(newer));
  }
  // Applied to another base, a patch rebuilds another image, which its
  // digest then refuses; without one, zstd finds what it refers to missing.
  const std::string wrong = rebuilt(patch, program_like(older.size(), 9), newer.size());
  EXPECT_NE(wrong, newer);
  EXPECT_EQ(rebuilt(patch, "", newer.size()).substr(0, 7), "error: ");
}

TEST(RebuildImage, RefusesWhatPassesItsBounds) {
  const std::string image = program_like(std::size_t{1} << 20U, 4);
  const std::string whole = compressed(image);
  struct Case {
    std::string name;
    std::string transfer;
    std::uint64_t max_bytes;
    std::string message;
  };
  const Case cases[] = {
      {"an image one byte longer than signed", whole, image.size() - 1,
       "the rebuilt image would pass the 1048575 bytes of its signed statement"},
      // 1 GiB of window for a 1 MiB image: refused before any is asked for.
      {"a frame that names a huge window", compressed(image, {}, 30), image.size(),
       "zstd cannot decode the transfer: Frame requires too much memory for decoding"},
      {"a second frame past the image", whole + compressed("x"), image.size(),
       "the rebuilt image would pass the 1048576 bytes of its signed statement"},
      {"a cut frame", whole.substr(0, whole.size() - 10), image.size(),
       "the transfer ends inside a zstd frame"},
      // One RLE block of 328,834 bytes in a frame whose blocks may hold
      // 2,560: refused, as the format says, though zstd's one-shot decoder
      // would write it out.
      {"a block longer than its frame's window",
       std::string("\x28\xb5\x2f\xfd\x00\x0a\x13\x24\x28\x2f", 10), image.size(),
       "zstd cannot decode the transfer: Data corruption detected"},
      {"garbage after the frame", whole + "garbage", image.size(),
       "zstd cannot decode the transfer: Unknown frame descriptor"},
      {"no frame at all", "not zstd at all", image.size(),
       "zstd cannot decode the transfer: Unknown frame descriptor"},
      {"nothing", "", image.size(), "the transfer ends inside a zstd frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rebuilt(c.transfer, "", c.max_bytes), "error: " + c.message);
  }
  // The window that the image itself needs passes.
  EXPECT_TRUE(rebuilt(compressed(image, {}, 21), "", image.size()) == image);
}

}  // namespace
}  // namespace self_update
