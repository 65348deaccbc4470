// The operating system's errors as the updater reports them.
#pragma once

#include <string>
#include <system_error>

#include "self_update/update_error.hpp"

namespace self_update {

// The error of the system call that just failed (errno).
[[nodiscard]] std::error_code last_os_error();

// `message` with the system's words for `cause` as its cause.
[[nodiscard]] UpdateError os_failure(std::string message, const std::error_code& cause);

// Whether `error` says that the file system has no such operation, rather
// than that this one failed: the caller then takes its next way.
[[nodiscard]] bool is_unsupported_operation(const std::error_code& error);

}  // namespace self_update
