// The network's and TLS's errors as a person reads them.
#pragma once

#include <boost/system/error_code.hpp>

#include "self_update/update_error.hpp"

namespace self_update {

// The error's own message, and for the faults that a person meets when a
// URL names the wrong scheme, a proxy or a server misbehaves, what it means
// in plain words before it ("the server closed the connection without an
// answer, as a server that speaks TLS on this port does to http:// (end of
// stream)").
[[nodiscard]] UpdateError network_failure(const boost::system::error_code& error);

}  // namespace self_update
