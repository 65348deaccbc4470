/*
 * Words a time limit and puts it into an error's chain of causes once its deadline has passed,
 * judged by the clock at the moment of the call: ran_out() sets the limit above the failure,
 * timed_out_by() below it.
 */
#include "fetch/time_limit.hpp"

#include <fmt/core.h>

#include <utility>

namespace self_update {
namespace {

UpdateError limit_ran_out(std::string_view limit) {
  return UpdateError(fmt::format("{} ran out", limit));
}

}  // namespace

std::string shown_limit(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds::rep kPerSecond = 1000;
  if (limit.count() % kPerSecond == 0) {
    return fmt::format("{} s", limit.count() / kPerSecond);
  }
  return fmt::format("{} ms", limit.count());
}

UpdateError ran_out(std::string_view limit, std::chrono::steady_clock::time_point deadline,
                    UpdateError cause) {
  if (std::chrono::steady_clock::now() < deadline) {
    return cause;
  }
  return {limit_ran_out(limit).message(), std::move(cause)};
}

UpdateError timed_out_by(UpdateError error, std::string_view limit,
                         std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() < deadline) {
    return error;
  }
  UpdateError first = limit_ran_out(limit);
  if (error.cause() != nullptr) {
    // The old cause moves under the limit instead of being lost: error, then limit, then old
    // cause.
    first = UpdateError(first.message(), *error.cause());
  }
  return {error.message(), std::move(first)};
}

}  // namespace self_update
