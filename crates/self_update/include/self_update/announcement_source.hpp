// Where an update announcement comes from: a server, read with the same
// client and transport rule as the program image, or a file, both with the
// same bound. Nothing here throws but for memory.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/http_client.hpp"
#include "self_update/update_error.hpp"
#include "self_update/url.hpp"

namespace self_update {

// The most of an announcement that is read: 1 MiB.
inline constexpr std::size_t kMaxAnnouncementBytes = std::size_t{1} << 20U;

// Whether `location` names a server ("scheme://...") rather than a file.
[[nodiscard]] bool is_announcement_url(std::string_view location);

// The text of the announcement file at `path`, at most kMaxAnnouncementBytes
// of it. Fails with "Cannot read the update announcement <path>" (the
// operating system's error as the cause, or "it is a pipe or a socket, not a
// file": such a file is never waited on) or "Update announcement <path> is
// larger than 1 MiB".
[[nodiscard]] UpdateResult<std::string> read_announcement_file(const std::filesystem::path& path);

// The login for a URL that the caller has (from a netrc file, say), or
// nullopt. Must not throw: what it throws fails the read.
using LoginLookup = std::function<UpdateResult<std::optional<Login>>(const ParsedUrl& url)>;

// The announcement's text from `location`, a URL (the transport rule at
// every hop, `login_for` the URL as read, and `deadline` beside the client's own
// time-out; a status outside 200 to 299 fails, and a body larger than
// kMaxAnnouncementBytes, before it is read when the server states its
// length) or a file (read_announcement_file). Like every HttpClient call, it
// must run on a strand. Never throws but for memory.
boost::asio::awaitable<UpdateResult<std::string>> read_announcement(
    std::shared_ptr<HttpClient> client, std::string location, LoginLookup login_for,
    std::chrono::steady_clock::time_point deadline);

}  // namespace self_update
