// The start of the facility's background task.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "self_update/updater.hpp"

namespace self_update {

// Prints the announcement line and starts the background task, whose end
// the updater's `finished` reports: what offer_update does once it has
// found the version newer and not offered before, and what a caller that
// judged the announcement itself does. Never throws.
void start_update_task(const std::shared_ptr<Updater>& updater, const UpdateMetadata& metadata,
                       AnnouncementChecks checks);

// The message of an exception that escaped a coroutine of the facility: only
// an allocation can fail there, and it must still end the task with a line.
[[nodiscard]] std::string failure_text(const std::exception_ptr& thrown);

}  // namespace self_update
