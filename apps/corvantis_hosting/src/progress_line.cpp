/*
 * Draws one self-rewriting status line on standard error from two sides: callers report bytes
 * through show(), and a watcher thread, started only when enabled, fills silences with a line
 * naming what is being read. Both hold mutex_ through the terminal write, so their lines cannot
 * interleave. show() and clear() move last_news_ forward, and the watcher measures its second of
 * quiet from there. begin() belongs before a download's first show(), since it sets the label and
 * restarts the clock behind the rate.
 */
#include "progress_line.hpp"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "fd_io/write_all.hpp"

namespace corvantis_hosting {
namespace {

constexpr std::chrono::milliseconds kInterval{100};
// How long nothing may arrive before the line says what is being read.
constexpr std::chrono::seconds kQuiet{1};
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
  // Division rounds down, so 999 of 1000 bytes gives 99 and only a complete download reads 100;
  // receiving more than announced stays at 100.
  const std::uint64_t percent = received >= *total ? kPercent : received * kPercent / *total;
  return fmt::format("{:4}% {:.1f} MiB of {:.1f} MiB, {:.1f} MiB/s", percent, mebibytes,
                     static_cast<double>(*total) / kMebibyte, rate);
}

std::string fitted(std::string text, unsigned columns) {
  if (columns == 0) {
    return text;
  }
  // A column per code point: each byte but UTF-8's continuation bytes
  // begins one, and the cut falls before one.
  unsigned shown = 0;
  // With 4 columns, "héllo" becomes "hél": the fourth code point begins at byte 4, and the cut
  // falls there.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0U) != 0x80U && ++shown == columns) {
      text.resize(at);
      break;
    }
  }
  return text;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {
  if (enabled_) {
    watcher_ = std::thread([this] { watch(); });
  }
}

ProgressLine::~ProgressLine() {
  if (watcher_.joinable()) {
    {
      // Set under the mutex, or the watcher could test ending_, miss the notification and then
      // wait, leaving join() stuck.
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_one();
    watcher_.join();
  }
}

void ProgressLine::reading(std::string what) {
  const std::lock_guard lock(mutex_);
  reading_ = std::move(what);
}

void ProgressLine::begin(std::string url, std::string what) {
  const std::lock_guard lock(mutex_);
  reading_ = std::move(url);
  label_ = std::move(what);
  started_ = Clock::now();
  // Lets the new download's first show() through, however recently the last one drew.
  last_shown_.reset();
}

void ProgressLine::write(const std::string& text) {
  struct winsize size {};
  const unsigned columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  (void)fd_io::write_all(STDERR_FILENO, std::string(kErase) + fitted(text, columns));
}

void ProgressLine::watch() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    // Recomputed on each pass, because news moves it without waking a timed wait: after news at
    // 0.8 s, a wait ending at 1.0 s resumes until 1.8 s.
    const Clock::time_point due = last_news_ + kQuiet;
    if (Clock::now() >= due && !reading_shown_ && !reading_.empty()) {
      reading_shown_ = true;
      shown_ = true;
      write(fmt::format("reading {} \u2026", reading_));
    }
    // After the reading line, wait for news; before it, until it is due.
    if (reading_shown_) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, due);
    }
  }
}

void ProgressLine::show(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!enabled_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Counts as news even when the interval below suppresses the drawing.
  last_news_ = now;
  if (reading_shown_) {
    reading_shown_ = false;
    // The watcher waits without a timeout after its reading line, so it must be woken to time the
    // next silence.
    changed_.notify_one();
  }
  const bool complete = total && received >= *total;
  if (last_shown_ && now - *last_shown_ < kInterval && !complete) {
    return;
  }
  last_shown_ = now;
  shown_ = true;
  const std::string progress = progress_text(received, total, now - started_);
  write(label_.empty() ? progress : fmt::format("{}: {}", label_, progress));
}

void ProgressLine::clear() {
  if (!enabled_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  last_news_ = Clock::now();
  if (reading_shown_) {
    reading_shown_ = false;
    changed_.notify_one();
  }
  if (shown_) {
    shown_ = false;
    (void)fd_io::write_all(STDERR_FILENO, kErase);
  }
}

}  // namespace corvantis_hosting
