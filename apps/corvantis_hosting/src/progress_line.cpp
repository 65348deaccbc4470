/*
 * Formats download progress and writes it to standard error as one line that overwrites itself.
 * show() drops calls that come too soon after the last write, and clear() erases what show() left.
 * Both hold the same mutex while they decide and write, so their output does not interleave.
 */
#include "progress_line.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include "fd_io/write_all.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::chrono::milliseconds kInterval{100};
constexpr double kMegabyte = 1e6;
// Carriage return, then erase to the end of the line.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          std::chrono::duration<double> elapsed) {
  const double megabytes = static_cast<double>(received) / kMegabyte;
  // Without this test an elapsed time of zero would print inf or nan.
  const double rate = elapsed.count() > 0 ? megabytes / elapsed.count() : 0.0;
  if (!total || *total == 0) {
    return fmt::format("{:.1f} MB, {:.1f} MB/s", megabytes, rate);
  }
  constexpr std::uint64_t kPercent = 100;
  // Integer division rounds down, so 149,999,999 of 150,000,000 bytes gives 99; 100 appears only
  // once everything has arrived.
  const std::uint64_t percent = received >= *total ? kPercent : received * kPercent / *total;
  return fmt::format("{:4}% {:.1f} MB of {:.1f} MB, {:.1f} MB/s", percent, megabytes,
                     static_cast<double>(*total) / kMegabyte, rate);
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

void ProgressLine::show(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!enabled_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  const bool complete = total && received >= *total;
  // The first call passes because last_shown_ is empty. clear() leaves last_shown_ set, so the
  // interval also holds across a clear.
  if (last_shown_ && now - *last_shown_ < kInterval && !complete) {
    return;
  }
  last_shown_ = now;
  shown_ = true;
  (void)fd_io::write_all(STDERR_FILENO,
                         std::string(kErase) + progress_text(received, total, now - started_));
}

void ProgressLine::clear() {
  if (!enabled_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  if (shown_) {
    shown_ = false;
    (void)fd_io::write_all(STDERR_FILENO, kErase);
  }
}

}  // namespace corvantis_hosting
