// The rollback with its file operations behind SwapFiles, so that tests can
// make any one of them fail or end the process.
#pragma once

#include "install/binary_swap.hpp"
#include "self_update/rollback.hpp"

namespace self_update {

// roll_back(), making every change of a name through `files`.
[[nodiscard]] UpdateResult<RolledBack> roll_back_with(
    const UpdateResult<RunningExecutable>& executable, const RollbackOptions& options,
    SwapFiles& files);

}  // namespace self_update
