// The error value of the self-update facility.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "result_and_text/result.hpp"

namespace self_update {

// A message, and optionally the lower-level error it was placed over (the
// HTTPS client's, the operating system's or the signature check's). Written
// as text, an UpdateError is its message alone; the cause is kept for callers
// that want to look deeper.
class UpdateError {
 public:
  explicit UpdateError(std::string message) : message_(std::move(message)) {}
  UpdateError(std::string message, UpdateError cause)
      : message_(std::move(message)), cause_(std::make_shared<UpdateError>(std::move(cause))) {}

  [[nodiscard]] const std::string& message() const { return message_; }
  // The lower-level error, or nullptr.
  [[nodiscard]] const UpdateError* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const UpdateError> cause_;
};

// What every fallible call of the facility returns: its value, or an
// UpdateError. No function declared in the facility's headers throws, but
// for an allocation.
template <class T>
using UpdateResult = result_and_text::BasicResult<T, UpdateError>;

// The failure of a task of the facility that an exception ended: only an
// allocation can throw there (every hook of the caller's is guarded, and
// nothing else in the facility throws), and the task must still end with a
// line.
[[nodiscard]] inline UpdateError out_of_memory() {
  return UpdateError("the update ran out of memory");
}

}  // namespace self_update
