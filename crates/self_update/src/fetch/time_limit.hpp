// How a time-out names the limit that ran out: the request's own time-out,
// the announcement's time or the update's network time. A failure that
// ends at or after a deadline is that deadline's: the connection is closed
// when it passes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// "30 s", or "1500 ms" for a limit of no whole seconds.
[[nodiscard]] std::string shown_limit(std::chrono::milliseconds limit);

// "<limit> ran out" ("the request time-out of 120 s ran out"), over
// `cause`, when `deadline` has passed; else `cause` as it is.
[[nodiscard]] UpdateError ran_out(std::string_view limit,
                                  std::chrono::steady_clock::time_point deadline,
                                  UpdateError cause);

// `error` with "<limit> ran out" ("the request time-out of 120 s ran out")
// as its first cause when `deadline` has passed; else `error` as it is.
[[nodiscard]] UpdateError timed_out_by(UpdateError error, std::string_view limit,
                                       std::chrono::steady_clock::time_point deadline);

}  // namespace self_update
