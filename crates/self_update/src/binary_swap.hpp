// The file swap behind apply_update: staging file, backup rename, final
// rename and rollback. The file operations sit behind SwapFiles so that tests
// can make any one of them fail on a real directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "self_update/updater.hpp"

namespace self_update {

class SwapFiles {
 public:
  virtual ~SwapFiles() = default;
  // Writes the whole image with the given permission bits and flushes it.
  virtual std::error_code write_file(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Best effort: a failure is ignored.
  virtual void remove(const std::filesystem::path& path);
  virtual void sync_directory(const std::filesystem::path& directory);
};

// Replaces `executable` by `image`, keeping the old file as "<name>.old"
// (or "app.old") beside it. Swaps never overlap within the process. On
// failure no staging file is left behind, and after a failed final rename the
// executable is moved back under its own name.
UpdateResult<void> swap_into_place(std::string_view image, const std::filesystem::path& executable,
                                   SwapFiles& files);

}  // namespace self_update
