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

namespace self_update {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking name look-up; throws boost::system::system_error when the name
// has no address.
using BlockingLookup = std::function<Endpoints(const std::string& host, const std::string& port)>;

// The system's resolver (getaddrinfo), in the order it gives.
[[nodiscard]] Endpoints system_lookup(const std::string& host, const std::string& port);

// Runs `lookup` on a thread of its own and waits for it until `deadline`.
// The system's resolver cannot be interrupted, so a look-up still running
// when the deadline passes is abandoned: its thread ends on its own, touches
// nothing of the runtime, and nothing waits for it, not even the runtime's
// shutdown. Throws the look-up's error, the system's error when the thread
// or its event cannot be made, or beast::error::timeout.
boost::asio::awaitable<Endpoints> resolve_within(std::string host, std::string port,
                                                 Deadline deadline, BlockingLookup lookup);

// Connects to the first of `endpoints` that answers, trying them in order.
// With a deadline, each attempt may take an equal share of the time left
// (the last one all of it), so that an address that drops connection
// attempts cannot use up the whole budget. Throws the last attempt's error
// (beast::error::timeout when time ran out), or host_not_found when there is
// no endpoint. The stream comes back without a time-out set.
boost::asio::awaitable<boost::beast::tcp_stream> connect_any(const Endpoints& endpoints,
                                                             Deadline deadline);

}  // namespace self_update
