// The engine's error value and the result type every fallible engine
// operation returns. The engine never throws on purpose and never prints: a
// failure travels back to the caller as an EngineError carrying one
// human-readable message.
#pragma once

#include <string>

#include "result_and_text/result.hpp"

namespace web_orvik_engine {

struct EngineError {
  std::string message;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

template <class T>
using Result = result_and_text::BasicResult<T, EngineError>;

using Status = Result<void>;

}  // namespace web_orvik_engine
