#include "web_orvik_engine/clock.hpp"

#include <chrono>

namespace web_orvik_engine {

std::int64_t system_unix_seconds() {
  // floor, not truncation: the fraction of the current second is dropped even
  // for times before the epoch.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

}  // namespace web_orvik_engine
