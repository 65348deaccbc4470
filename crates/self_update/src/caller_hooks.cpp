#include "caller_hooks.hpp"

namespace self_update {

UpdateError hook_threw() {
  return UpdateError("a hook that the caller gave the updater threw an exception");
}

}  // namespace self_update
