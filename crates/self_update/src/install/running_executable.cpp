#include "self_update/running_executable.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "os_error.hpp"
#include "result_and_text/text.hpp"

namespace self_update {

namespace fs = std::filesystem;

fs::path backup_path(const fs::path& executable) {
  const std::string name = executable.filename().string();
  if (name.empty() || !result_and_text::is_valid_utf8(name)) {
    return executable.parent_path() / "app.old";
  }
  return executable.parent_path() / (name + ".old");
}

fs::path hold_path(const fs::path& executable) {
  return executable.parent_path() / fmt::format(".{}.hold", executable.filename().string());
}

fs::path trust_path(const fs::path& executable) {
  return executable.parent_path() / fmt::format(".{}.trust", executable.filename().string());
}

UpdateResult<RunningExecutable> find_running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The file the process runs, whatever name it has now.
  struct stat status {};
  if (!error && ::stat("/proc/self/exe", &status) != 0) {
    error = last_os_error();
  }
  if (error) {
    // Without /proc (a bare chroot or container) the kernel has no name to
    // give, and "No such file or directory" would not say why.
    struct stat proc {};
    if (::stat("/proc/self", &proc) != 0) {
      return os_failure("/proc is not mounted, so the program cannot find its own file", error);
    }
    return UpdateError(error.message());
  }
  return RunningExecutable{
      .path = std::move(path), .device = status.st_dev, .inode = status.st_ino};
}

}  // namespace self_update
