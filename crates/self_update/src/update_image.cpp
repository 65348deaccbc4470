#include "self_update/update_image.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace self_update {
namespace {

constexpr std::size_t kInitialCapacity = std::size_t{4} << 20U;

}  // namespace

// Anonymous mappings grown with mremap: pages are committed only when written
// and growth moves page tables instead of copying, so the peak stays at the
// image's own size. Huge pages make first touch much cheaper on large images.
UpdateImage::~UpdateImage() {
  if (data_ != nullptr) {
    ::munmap(data_, capacity_);
  }
}

UpdateImage::UpdateImage(UpdateImage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

UpdateImage& UpdateImage::operator=(UpdateImage&& other) noexcept {
  if (this != &other) {
    UpdateImage discarded(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void UpdateImage::append(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (size_ + bytes.size() > capacity_) {
    std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_;
    while (capacity < size_ + bytes.size()) {
      capacity *= 2;
    }
    void* grown = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      throw std::bad_alloc();
    }
    ::madvise(grown, capacity, MADV_HUGEPAGE);
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(static_cast<char*>(data_) + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace self_update
