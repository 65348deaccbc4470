// Standard output for the reports: every line is one write, made as soon as
// it is formatted, so lines printed before a fatal stop are never lost in a
// buffer.
#pragma once

#include <fmt/core.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "exit_status.hpp"

namespace corvantis_hosting {

// A stop that no report can recover from; the process exits with status 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An outcome other than success whose lines are already printed: the run
// ends with `status` (1, a failure, unless said otherwise) and prints nothing
// more.
class ReportedFailure : public std::runtime_error {
 public:
  explicit ReportedFailure(const std::string& what, ExitStatus status = ExitStatus::kEngineError)
      : std::runtime_error(what), status_(status) {}

  [[nodiscard]] ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// The fixed separators of the reports, 80 characters each.
inline constexpr std::string_view kEqualsRule =
    "================================================================================";
inline constexpr std::string_view kHyphenRule =
    "--------------------------------------------------------------------------------";

class Console {
 public:
  // `stream_name` names the stream in failure messages ("standard output").
  Console(int fd, std::string_view stream_name) : fd_(fd), stream_name_(stream_name) {}

  // Writes `text` and a line feed as one buffer, waiting while a
  // non-blocking stream is full. A reader that has gone away ends the
  // process by SIGPIPE, as Unix tools do; any other failed write throws
  // FatalError naming the stream.
  void line(std::string_view text) const;

  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) const {
    line(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  int fd_;
  std::string_view stream_name_;
};

// `text` padded on the right with spaces to `width` code points; a longer
// text comes back whole.
[[nodiscard]] std::string pad_right(std::string_view text, std::size_t width);

}  // namespace corvantis_hosting
