// A download's progress for a person at a terminal: one line on standard
// error, rewritten in place and cleared before any other line is printed.
// While nothing arrives for a second, the line says what is being read.
// Logs and pipes get none of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvantis_hosting {

// "  42% 63.2 MiB of 150.0 MiB, 85.3 MiB/s", or "63.2 MiB, 85.3 MiB/s" when
// the total is not known: mebibytes, as the 150 MB cap counts them, and the
// rate over `elapsed`.
[[nodiscard]] std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                                        std::chrono::duration<double> elapsed);

// `text` cut to fit a terminal `columns` wide without wrapping (its last
// column stays free, where some terminals wrap at once), never inside a
// UTF-8 sequence; whole when the width is not known (0). Each code point
// counts as one column: the line's texts hold none that is wider.
[[nodiscard]] std::string fitted(std::string text, unsigned columns);

class ProgressLine {
 public:
  // Shown only when `enabled` (standard error is a terminal).
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // What is being read now ("https://updates.example/latest.json"): once
  // nothing has been shown or cleared for a second, the line says
  // "reading <what> …", until the next show() or clear(). Thread-safe.
  void reading(std::string what);

  // A download of `what` ("patch from v0.1.0") from `url` begins: reading()
  // names the URL, and the progress that show() gives counts from now and
  // is introduced by "<what>: ". Thread-safe.
  void begin(std::string url, std::string what);

  // Shows the progress, at most every 100 ms but always when the download
  // is complete, cut to the terminal's width as it is now. Thread-safe;
  // failed writes are ignored.
  void show(std::uint64_t received, std::optional<std::uint64_t> total);
  // Removes the line, if one is shown, so that the next line starts clean.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  // Writes `text` in place of what the line shows. REQUIRES: mutex_ held.
  void write(const std::string& text);
  // Shows the reading line whenever a second passes without news.
  void watch();

  bool enabled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;                           // guarded by mutex_
  Clock::time_point started_ = Clock::now();     // guarded by mutex_
  std::optional<Clock::time_point> last_shown_;  // guarded by mutex_
  // The last time anything was shown or cleared, and what is being read.
  Clock::time_point last_news_ = Clock::now();  // guarded by mutex_
  std::string reading_;                         // guarded by mutex_
  std::string label_;                           // guarded by mutex_
  bool reading_shown_ = false;                  // guarded by mutex_
  bool ending_ = false;                         // guarded by mutex_
  std::thread watcher_;                         // last: it uses the members above
};

}  // namespace corvantis_hosting
