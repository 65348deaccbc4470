// A download's progress for a person at a terminal: one line on standard
// error, rewritten in place and cleared before any other line is printed.
// Logs and pipes get none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvantis_hosting {

// "  42% 63.2 MB of 150.0 MB, 85.3 MB/s", or "63.2 MB, 85.3 MB/s" when the
// total is not known; megabytes of 10^6 bytes, the rate over `elapsed`.
[[nodiscard]] std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                                        std::chrono::duration<double> elapsed);

class ProgressLine {
 public:
  // Shown only when `enabled` (standard error is a terminal).
  explicit ProgressLine(bool enabled);

  // Shows the progress, at most every 100 ms but always when the download
  // is complete. Thread-safe; failed writes are ignored.
  void show(std::uint64_t received, std::optional<std::uint64_t> total);
  // Removes the line, if one is shown, so that the next line starts clean.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_;
  std::mutex mutex_;
  bool shown_ = false;  // guarded by mutex_
  Clock::time_point started_ = Clock::now();
  std::optional<Clock::time_point> last_shown_;  // guarded by mutex_
};

}  // namespace corvantis_hosting
