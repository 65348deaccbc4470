// Rebuilding a program image from a zstd transfer: the image compressed,
// or a patch from an earlier image. Nothing here throws.
#pragma once

#include <cstdint>
#include <string_view>

#include "self_update/update_error.hpp"
#include "self_update/update_image.hpp"

namespace self_update {

// The largest window, as a power of two, that a frame of an image of
// `bytes` (a patch's base included) may name: the next power of two above
// it, and one more, as zstd's own patches take, within what zstd allows.
// What the signing tool compresses with, and what rebuild_image() allows.
[[nodiscard]] int transfer_window_log(std::uint64_t bytes);

// Decodes `transfer`, whose own digest was checked against its signed one
// before (no unsigned byte reaches the decoder), into a new image of at
// most `max_bytes`, digested as it grows. `base` is a patch's base image,
// referred to as zstd's prefix, and empty for a compressed image.
//
// Bounded whatever the frames ask: the output by `max_bytes` (the image is
// decoded in place, so no window is allocated beside it), the window that a
// frame may name by what the image and the base can need, and memory by
// the image: the transfer's pages are given back as they are read. Fails
// naming the cause: an output that would pass `max_bytes`, a frame whose
// window is larger, a transfer that zstd cannot decode or that ends inside
// a frame, or memory that cannot be had.
[[nodiscard]] UpdateResult<UpdateImage> rebuild_image(UpdateImage transfer, std::string_view base,
                                                      std::uint64_t max_bytes);

}  // namespace self_update
