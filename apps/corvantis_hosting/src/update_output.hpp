// Standard output as `update` writes it: whether the program is replaced
// never depends on whether a line could be written. A failed write (a full
// disk, a reader that has gone, as in `update | head -1`) is remembered and
// decides the status once the update has ended.
#pragma once

#include <fmt/core.h>
#include <signal.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "console.hpp"

namespace corvantis_hosting {

class UpdateOutput {
 public:
  explicit UpdateOutput(const Console& out) : out_(out) {}

  // Writes the line unless an earlier write failed; a failure is kept, never
  // thrown. Thread-safe: the facility's lines come from the runtime's workers.
  void line(std::string_view text);

  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    line(fmt::format(format, std::forward<Args>(args)...));
  }

  // Whether a write failed.
  [[nodiscard]] bool failed();

 private:
  const Console& out_;
  std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
};

// Ignores SIGPIPE while it lives, so that a reader that has gone makes a
// write fail instead of ending the process midway through an update.
class SigpipeIgnored {
 public:
  SigpipeIgnored();
  ~SigpipeIgnored();
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace corvantis_hosting
