// The updater's lines as a test sees them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/updater.hpp"

namespace self_update_test {

// Keeps the updater's lines, from whichever thread reports them. Must
// outlive every task of the updater it is given to.
class RecordedLines {
 public:
  self_update::UpdateLines sink() {
    return {.progress = [this](std::string_view line) { add(progress_, line); },
            .failure = [this](std::string_view line) { add(failures_, line); }};
  }
  std::vector<std::string> progress() const {
    const std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::string> failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  void add(std::vector<std::string>& lines, std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> progress_;
  std::vector<std::string> failures_;
};

}  // namespace self_update_test
