// The runtime's name alone, for headers that only pass a Runtime& along:
// runtime.hpp brings Asio's thread pool into every file that includes it.
#pragma once

namespace async_runtime {

class Runtime;

}  // namespace async_runtime
