// The downloaded program image: a buffer that grows as bytes arrive. It
// reserves address space for its largest size up front but commits memory
// only as bytes are written, so an image costs its own size and no more, and
// never moves while it grows. Nothing of it throws.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "self_update/update_error.hpp"

namespace self_update {

class UpdateImage {
 public:
  // An empty image that can grow to `max_bytes`; up to `scratch_bytes` more
  // may be written past the committed bytes without being committed.
  UpdateImage(std::size_t max_bytes, std::size_t scratch_bytes)
      : max_bytes_(max_bytes), reserved_(max_bytes + scratch_bytes) {}
  ~UpdateImage();
  UpdateImage(UpdateImage&& other) noexcept;
  UpdateImage& operator=(UpdateImage&& other) noexcept;
  UpdateImage(const UpdateImage&) = delete;
  UpdateImage& operator=(const UpdateImage&) = delete;

  // Room for at most `scratch_bytes` after the committed bytes, so that data
  // can be received in place and committed once it has been checked. Fails
  // with the operating system's error when address space cannot be
  // reserved.
  [[nodiscard]] UpdateResult<std::span<char>> tail();

  // Makes the first `bytes` of the tail part of the image; fails, with
  // nothing committed, when the image would pass its largest size.
  [[nodiscard]] UpdateResult<void> commit(std::size_t bytes);

  // Gives the memory of the whole pages before `offset` back to the system,
  // for an image that is read once from its start (a transfer being
  // decoded): those bytes read as zeros afterwards.
  void release_pages_before(std::size_t offset);

  [[nodiscard]] std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // The SHA-256 digest of the bytes, in lower-case hexadecimal, once the
  // download has computed it: the bytes do not change afterwards, so that
  // no later check need read them again. Empty until then.
  [[nodiscard]] const std::string& sha256_hex() const { return sha256_hex_; }
  void set_sha256_hex(std::string digest) { sha256_hex_ = std::move(digest); }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t max_bytes_ = 0;
  std::size_t reserved_ = 0;
  std::string sha256_hex_;
};

}  // namespace self_update
