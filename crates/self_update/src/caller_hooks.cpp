/*
 * Wraps caller-supplied functions in lambdas that own them and run them through call_hook, so an
 * exception ends as a dropped result or a plain false.
 */
#include "caller_hooks.hpp"

#include <utility>

namespace self_update {

UpdateError hook_threw() {
  return UpdateError("a hook that the caller gave the updater threw an exception");
}

std::function<void()> guarded_notice(std::function<void()> notice) {
  if (!notice) {
    return {};
  }
  return [notice = std::move(notice)] { (void)call_hook(notice); };
}

std::function<bool(int file)> guarded_file_check(std::function<bool(int file)> check) {
  if (!check) {
    return {};
  }
  return [check = std::move(check)](int file) {
    const UpdateResult<bool> judged = call_hook(check, file);
    // An error counts as false; the value is read only when there is one.
    return judged && *judged;
  };
}

}  // namespace self_update
