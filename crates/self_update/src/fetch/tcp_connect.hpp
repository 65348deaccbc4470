// Reaching a TCP peer by name within one deadline: the name's resolution,
// then each of its addresses in turn.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "self_update/update_error.hpp"

namespace self_update {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking name look-up: the name's addresses, or the resolver's error
// (a name with no address among them).
using BlockingLookup =
    std::function<UpdateResult<Endpoints>(const std::string& host, const std::string& port)>;

// The system's resolver (getaddrinfo), in the order it gives.
[[nodiscard]] UpdateResult<Endpoints> system_lookup(const std::string& host,
                                                    const std::string& port);

// Runs `lookup` on a thread of its own and waits for it until `deadline`.
// The system's resolver cannot be interrupted, so a look-up still running
// when the deadline passes is abandoned: its thread ends on its own, touches
// nothing of the runtime, and nothing waits for it, not even the runtime's
// shutdown. Fails with the look-up's error, the system's error when the
// thread or its event cannot be made, or beast::error::timeout's message.
boost::asio::awaitable<UpdateResult<Endpoints>> resolve_within(std::string host, std::string port,
                                                               Deadline deadline,
                                                               BlockingLookup lookup);

// Connects to the first of `endpoints` that answers, trying them in order.
// With a deadline, each attempt may take an equal share of the time left
// (the last one all of it), so that an address that drops connection
// attempts cannot use up the whole budget. Fails with the last attempt's
// error (beast::error::timeout's when time ran out), or host_not_found's
// when there is no endpoint. The stream comes back without a time-out set.
boost::asio::awaitable<UpdateResult<boost::beast::tcp_stream>> connect_any(
    const Endpoints& endpoints, Deadline deadline);

}  // namespace self_update
