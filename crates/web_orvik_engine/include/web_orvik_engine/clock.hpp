// The engine's one reading of the wall clock, behind a seam so that
// time-stamped records can be built at a fixed time in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace web_orvik_engine {

// Returns UTC whole seconds since the Unix epoch (negative before it).
using UnixClock = std::function<std::int64_t()>;

[[nodiscard]] std::int64_t system_unix_seconds();

}  // namespace web_orvik_engine
