// The engine's error value and the small result type every fallible engine
// operation returns. The engine never throws on purpose and never prints: a
// failure travels back to the caller as an EngineError carrying one
// human-readable message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace web_orvik_engine {

struct EngineError {
  std::string message;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// Either a value of T or an error of type E. Reading the value of an error
// (or the error of a value) is a bug and throws std::bad_variant_access.
template <class T, class E>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  BasicResult(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success with no value, or an error of type E.
template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(E error) : error_(std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const E& error() const { return error_.value(); }

 private:
  std::optional<E> error_;
};

template <class T>
using Result = BasicResult<T, EngineError>;

using Status = Result<void>;

}  // namespace web_orvik_engine
