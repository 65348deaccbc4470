/*
 * Maps a whole regular file read-only and lends out its bytes, with one object owning the mapping
 * until it is destroyed. The digest function reads through the same mapping, so it keeps the same
 * limits.
 */
#include "transfer/base_image.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "fd_io/file_descriptor.hpp"
#include "os_error.hpp"
#include "verify/digest.hpp"

namespace self_update {

UpdateResult<BaseImage> BaseImage::map(const std::filesystem::path& path, std::size_t max_bytes) {
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    return UpdateError(fmt::format("{}: {}", path.string(), last_os_error().message()));
  }
  // Type and size come from the open descriptor, so they describe the file mapped below even if
  // the path is replaced meanwhile.
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > max_bytes) {
    return UpdateError(
        fmt::format("{} is not a regular file of at most {} bytes", path.string(), max_bytes));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap fails on a length of zero, so an empty file becomes a null image with empty bytes.
  if (size == 0) {
    return BaseImage(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) {
    return UpdateError(fmt::format("{}: {}", path.string(), last_os_error().message()));
  }
  ::madvise(data, size, MADV_SEQUENTIAL);
  return BaseImage(data, size);
}

BaseImage::~BaseImage() {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
  }
}

// The source is left null, so only one of the two objects unmaps.
BaseImage::BaseImage(BaseImage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

UpdateResult<std::string> base_sha256_hex(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  const UpdateResult<BaseImage> base = BaseImage::map(path, max_bytes);
  if (!base) {
    return base.error();
  }
  return image_sha256_hex(base->bytes());
}

}  // namespace self_update
