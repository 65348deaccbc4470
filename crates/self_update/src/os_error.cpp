/*
 * Builds the updater's errors from errno and error codes, and picks out the codes that call for
 * another way.
 */
#include "os_error.hpp"

#include <cerrno>
#include <utility>

namespace self_update {

// Call it straight after the failing call, before anything else can overwrite errno.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

UpdateError os_failure(std::string message, const std::error_code& cause) {
  return UpdateError(std::move(message), UpdateError(cause.message()));
}

bool is_unsupported_operation(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::too_many_links ||
         error == std::errc::operation_not_supported || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported;
}

}  // namespace self_update
