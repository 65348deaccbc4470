// The downloaded program image: a growable buffer whose pages are only
// committed as bytes arrive, so that a large image costs its own size in
// memory and no more while it grows.
#pragma once

#include <cstddef>
#include <string_view>

namespace self_update {

class UpdateImage {
 public:
  UpdateImage() = default;
  ~UpdateImage();
  UpdateImage(UpdateImage&& other) noexcept;
  UpdateImage& operator=(UpdateImage&& other) noexcept;
  UpdateImage(const UpdateImage&) = delete;
  UpdateImage& operator=(const UpdateImage&) = delete;

  // Appends `bytes`. Throws std::bad_alloc when memory cannot be mapped.
  void append(std::string_view bytes);

  [[nodiscard]] std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace self_update
