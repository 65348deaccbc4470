// The running program's file as a patch's base: mapped read-only, so that
// it is read from the file (not from the process's memory) and costs no copy.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

class BaseImage {
 public:
  // Maps the regular file at `path`, of at most `max_bytes`. Fails with the
  // system's error, or when it is not a regular file or is larger.
  [[nodiscard]] static UpdateResult<BaseImage> map(const std::filesystem::path& path,
                                                   std::size_t max_bytes);
  ~BaseImage();
  BaseImage(BaseImage&& other) noexcept;
  BaseImage& operator=(BaseImage&&) = delete;
  BaseImage(const BaseImage&) = delete;
  BaseImage& operator=(const BaseImage&) = delete;

  [[nodiscard]] std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  BaseImage(void* data, std::size_t size) : data_(data), size_(size) {}

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The SHA-256 digest, in lower-case hexadecimal, of the file at `path` as
// BaseImage::map() reads it.
[[nodiscard]] UpdateResult<std::string> base_sha256_hex(const std::filesystem::path& path,
                                                        std::size_t max_bytes);

}  // namespace self_update
