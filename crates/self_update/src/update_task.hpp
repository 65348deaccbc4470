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

// The failure of a coroutine of the facility that an exception ended: only
// an allocation can throw there (every hook of the caller's is guarded, and
// nothing else in the facility throws), and the task must still end with a
// line.
[[nodiscard]] UpdateError out_of_memory();

}  // namespace self_update
