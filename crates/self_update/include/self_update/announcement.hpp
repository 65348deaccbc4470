// Where an update announcement comes from: a server or a file. Both are read
// with the same bound, and a server with the same client and transport rule
// as the program image.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async_runtime/runtime.hpp"
#include "self_update/http_client.hpp"
#include "self_update/update_error.hpp"
#include "self_update/updater.hpp"

namespace self_update {

// The most of an announcement that is read: 1 MiB.
inline constexpr std::size_t kMaxAnnouncementBytes = std::size_t{1} << 20U;

// Whether `location` names a server ("scheme://...") rather than a file.
[[nodiscard]] bool is_announcement_url(std::string_view location);

// The text of the announcement file at `path`, at most kMaxAnnouncementBytes
// of it. Fails with "Cannot read the update announcement <path>" (the
// operating system's error as the cause) or "Update announcement <path> is
// larger than 1 MiB".
[[nodiscard]] UpdateResult<std::string> read_announcement_file(const std::filesystem::path& path);

// Reads and parses the announcement at `location`, a URL or a file path. A
// URL must keep the transport rule at every hop; the client's total time-out
// bounds the request, a status outside 200 to 299 fails, and a body larger
// than kMaxAnnouncementBytes fails (before it is read when the server states
// its length). Blocks the calling thread, which must not be one of
// `runtime`'s workers. A text that is not an announcement fails with the
// reader's reason.
[[nodiscard]] UpdateResult<UpdateMetadata> read_announcement(std::string_view location,
                                                             std::shared_ptr<HttpClient> client,
                                                             async_runtime::Runtime& runtime);

// The causes below `error`, outermost first, each as "  cause: <message>"
// shown as shown_on_one_line() shows it: what an operator reads after a
// failure line.
[[nodiscard]] std::vector<std::string> cause_lines(const UpdateError& error);

}  // namespace self_update
