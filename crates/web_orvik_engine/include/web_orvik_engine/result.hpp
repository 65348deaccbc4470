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

// Either a value of T or an EngineError. Reading value() of an error (or
// error() of a value) is a bug and throws std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(EngineError error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }

  [[nodiscard]] T& value() & { return std::get<T>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
  [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }

  [[nodiscard]] const EngineError& error() const { return std::get<EngineError>(state_); }

 private:
  std::variant<T, EngineError> state_;
};

// Success with no value, or an EngineError.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(EngineError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  [[nodiscard]] const EngineError& error() const { return error_.value(); }

 private:
  std::optional<EngineError> error_;
};

using Status = Result<void>;

}  // namespace web_orvik_engine
