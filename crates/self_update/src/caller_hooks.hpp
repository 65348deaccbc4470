// The caller's hooks and line sinks, called so that nothing they throw
// passes into the facility. The headers say that hooks must not throw; one
// that does ends what called it with an UpdateError, as a failure of its
// own would, and a task still ends with its outcome.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "self_update/update_error.hpp"

namespace self_update {

// What a call of a hook that returns `Returned` comes to: the hook's own
// result when it returns one, and otherwise its value (or nothing) as a
// result.
template <class Returned>
struct HookResult {
  using Type = UpdateResult<Returned>;
};
template <class Value>
struct HookResult<UpdateResult<Value>> {
  using Type = UpdateResult<Value>;
};

// The error of a hook that threw.
[[nodiscard]] UpdateError hook_threw();

// `notice` behind the guard: what it throws is passed over. Empty when
// `notice` is.
[[nodiscard]] std::function<void()> guarded_notice(std::function<void()> notice);

// `check` behind the guard: a file that it cannot judge (it throws) is not
// what it looks for. Empty when `check` is.
[[nodiscard]] std::function<bool(int file)> guarded_file_check(std::function<bool(int file)> check);

// Calls `hook` with `arguments`; what it throws becomes hook_threw(). An
// empty std::function is the caller's to rule out. Never throws, but for
// an allocation failure.
template <class Hook, class... Arguments>
auto call_hook(const Hook& hook, Arguments&&... arguments) ->
    typename HookResult<std::invoke_result_t<const Hook&, Arguments...>>::Type {
  using Returned = std::invoke_result_t<const Hook&, Arguments...>;
  try {
    if constexpr (std::is_void_v<Returned>) {
      std::invoke(hook, std::forward<Arguments>(arguments)...);
      return {};
    } else {
      return std::invoke(hook, std::forward<Arguments>(arguments)...);
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): the one guard of the caller's code
    return hook_threw();
  }
}

}  // namespace self_update
