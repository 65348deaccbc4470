#include "progress_line.hpp"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "fd_io/write_all.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::chrono::milliseconds kInterval{100};
constexpr double kMebibyte = 1024.0 * 1024.0;
// Carriage return, then erase to the end of the line.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          std::chrono::duration<double> elapsed) {
  const double mebibytes = static_cast<double>(received) / kMebibyte;
  const double rate = elapsed.count() > 0 ? mebibytes / elapsed.count() : 0.0;
  if (!total || *total == 0) {
    return fmt::format("{:.1f} MiB, {:.1f} MiB/s", mebibytes, rate);
  }
  constexpr std::uint64_t kPercent = 100;
  const std::uint64_t percent = received >= *total ? kPercent : received * kPercent / *total;
  return fmt::format("{:4}% {:.1f} MiB of {:.1f} MiB, {:.1f} MiB/s", percent, mebibytes,
                     static_cast<double>(*total) / kMebibyte, rate);
}

std::string fitted(std::string text, unsigned columns) {
  if (columns > 0 && text.size() >= columns) {
    text.resize(columns - 1);
  }
  return text;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

void ProgressLine::show(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!enabled_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  const bool complete = total && received >= *total;
  if (last_shown_ && now - *last_shown_ < kInterval && !complete) {
    return;
  }
  last_shown_ = now;
  shown_ = true;
  struct winsize size {};
  const unsigned columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  (void)fd_io::write_all(
      STDERR_FILENO,
      std::string(kErase) + fitted(progress_text(received, total, now - started_), columns));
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
