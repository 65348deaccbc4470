// The offer of the facility, telling its caller whether it started a task.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "self_update/updater.hpp"

namespace self_update {

// offer_update, returning true when it started a task (whose end the
// updater's `finished` reports) and false when the version is not newer or
// was offered before. Never throws.
[[nodiscard]] bool start_update_task(const std::shared_ptr<Updater>& updater,
                                     const UpdateMetadata& metadata);

// The message of an exception that escaped a coroutine of the facility: only
// an allocation can fail there, and it must still end the task with a line.
[[nodiscard]] std::string failure_text(const std::exception_ptr& thrown);

}  // namespace self_update
