// User names and passwords carried in URLs, sent as Basic authorisation
// (url.hpp shows URLs without them).
#pragma once

#include <string>
#include <string_view>

namespace self_update {

// The value of an Authorization or Proxy-Authorization header for HTTP
// Basic authentication (RFC 7617): "Basic " and base64 of "user:password".
[[nodiscard]] std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace self_update
