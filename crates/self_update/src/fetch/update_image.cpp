/*
 * Keeps an image in one anonymous memory mapping, filled from front to back. The caller takes
 * tail(), writes into it and calls commit() with the count, which moves the start of the next
 * tail() forward. The first tail() makes the mapping, and one object at a time owns it.
 */
#include "self_update/update_image.hpp"

#include <fmt/core.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "os_error.hpp"

namespace self_update {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20U;

// Reserves `size` bytes of address space starting on a huge-page boundary,
// advised for huge pages: on a virtual machine, touching fresh 4 KiB pages
// one by one costs more than the whole loopback download. Fails with the
// system's error when the space cannot be had.
UpdateResult<void*> reserve_aligned(std::size_t size) {
  // One huge page extra guarantees an aligned start: a mapping at 3 MiB is misaligned by 1 MiB, so
  // data starts at 4 MiB and the 1 MiB left behind it is cut off.
  const std::size_t padded = size + kHugePage;
  void* mapped = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    return UpdateError(last_os_error().message());
  }
  char* const start = static_cast<char*>(mapped);
  const auto misalignment = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
  const std::size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (head > 0) {
    ::munmap(start, head);
  }
  char* const data = start + head;
  ::munmap(data + size, padded - head - size);  // never empty: head < kHugePage
  ::madvise(data, size, MADV_HUGEPAGE);
  return static_cast<void*>(data);
}

}  // namespace

UpdateImage::~UpdateImage() {
  if (data_ != nullptr) {
    ::munmap(data_, reserved_);
  }
}

UpdateImage::UpdateImage(UpdateImage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      max_bytes_(std::exchange(other.max_bytes_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      sha256_hex_(std::move(other.sha256_hex_)) {}

UpdateImage& UpdateImage::operator=(UpdateImage&& other) noexcept {
  if (this != &other) {
    // Takes over the old mapping and unmaps it when this block ends, so the fields can be
    // overwritten without a leak.
    UpdateImage discarded(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    max_bytes_ = std::exchange(other.max_bytes_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    sha256_hex_ = std::move(other.sha256_hex_);
  }
  return *this;
}

UpdateResult<std::span<char>> UpdateImage::tail() {
  if (data_ == nullptr) {
    const UpdateResult<void*> reserved = reserve_aligned(reserved_);
    if (!reserved) {
      return reserved.error();
    }
    data_ = *reserved;
  }
  return std::span<char>(static_cast<char*>(data_) + size_, reserved_ - size_);
}

void UpdateImage::release_pages_before(std::size_t offset) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down so that a page holding later bytes stays: with 4096-byte pages, offset 10000 and
  // size_ 9000 give 8192. Released bytes read as zeros afterwards, though size_ still counts them.
  const std::size_t whole = std::min(offset, size_) / page * page;
  if (data_ != nullptr && whole > 0) {
    ::madvise(data_, whole, MADV_DONTNEED);
  }
}

UpdateResult<void> UpdateImage::commit(std::size_t bytes) {
  // Subtracting keeps a huge `bytes` from wrapping a sum past the check; it relies on size_ never
  // exceeding max_bytes_.
  if (bytes > max_bytes_ - size_) {
    return UpdateError(fmt::format("the image would pass its largest size, {} bytes", max_bytes_));
  }
  size_ += bytes;
  return {};
}

}  // namespace self_update
