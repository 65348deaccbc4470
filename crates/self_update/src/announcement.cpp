/*
 * Turns a location, either a URL or a file path, into parsed update metadata. A URL is fetched by
 * a coroutine on the runtime while the calling thread blocks on a future; a file is read directly
 * on that thread. Both ways apply the same size bound and yield plain text or an error, and only
 * text that passed goes to the JSON parser. Errors nest, the outer one naming the announcement and
 * the inner one the reason, and a helper turns the nested reasons into printable lines.
 */
#include "self_update/announcement.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <future>
#include <system_error>

#include "credentials.hpp"
#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"

namespace self_update {
namespace {

constexpr std::size_t kAnnouncementMegabytes = kMaxAnnouncementBytes >> 20U;

UpdateError too_large(std::string_view source) {
  return UpdateError(
      fmt::format("Update announcement {} is larger than {} MiB", source, kAnnouncementMegabytes));
}

boost::asio::awaitable<UpdateResult<std::string>> fetch_announcement(
    std::shared_ptr<HttpClient> client, std::string url) {
  // Checked before any request is sent; the same predicate then goes to the client with the
  // request.
  if (!is_allowed_download_url(url)) {
    co_return UpdateError(
        "Insecure announcement URL rejected. Announcements must be read over HTTPS: " +
        shown_url(url));
  }
  UpdateResult<std::unique_ptr<HttpExchange>> sent =
      co_await client->get(url, &is_allowed_download_url);
  if (!sent) {
    co_return UpdateError("Failed to fetch the update announcement " + shown_url(url),
                          sent.error());
  }
  HttpExchange& response = **sent;
  if (response.head().status < 200 || response.head().status > 299) {
    co_return UpdateError("Announcement server returned HTTP error: " +
                          status_line_text(response.head().status));
  }
  // The stated length only allows an early refusal. It may be absent, so the read loop below
  // enforces the bound by itself.
  if (response.head().content_length && *response.head().content_length > kMaxAnnouncementBytes) {
    co_return too_large(shown_url(url));
  }
  // One byte more than the bound tells a body that is too large.
  std::string text(kMaxAnnouncementBytes + 1, '\0');
  std::size_t size = 0;
  // Ends at a read of 0 bytes, the end of the body, or when the buffer is full. A body of exactly
  // the bound leaves one byte free and passes; one byte more fills it and is refused.
  while (size < text.size()) {
    UpdateResult<std::size_t> read = co_await response.read_chunk(std::span(text).subspan(size));
    if (!read) {
      co_return UpdateError("Error reading the update announcement " + shown_url(url),
                            read.error());
    }
    if (*read == 0) {
      break;
    }
    size += *read;
  }
  if (size > kMaxAnnouncementBytes) {
    co_return too_large(shown_url(url));
  }
  text.resize(size);
  co_return text;
}

// Runs the fetch on a strand of the runtime and hands its result over.
boost::asio::awaitable<void> fetch_into(std::shared_ptr<HttpClient> client, std::string url,
                                        std::promise<UpdateResult<std::string>>& result) {
  result.set_value(co_await fetch_announcement(std::move(client), std::move(url)));
}

}  // namespace

bool is_announcement_url(std::string_view location) {
  return location.find("://") != std::string_view::npos;
}

UpdateResult<std::string> read_announcement_file(const std::filesystem::path& path) {
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  const std::error_code error = file.get() < 0
                                    ? std::error_code(errno, std::generic_category())
                                    : fd_io::read_at_most(file.get(), kMaxAnnouncementBytes, text);
  if (error) {
    return UpdateError("Cannot read the update announcement " + path.string(),
                       UpdateError(error.message()));
  }
  if (text.size() > kMaxAnnouncementBytes) {
    return too_large(path.string());
  }
  return text;
}

UpdateResult<UpdateMetadata> read_announcement(std::string_view location,
                                               std::shared_ptr<HttpClient> client,
                                               async_runtime::Runtime& runtime) {
  UpdateResult<std::string> text = UpdateError("not read");
  if (is_announcement_url(location)) {
    std::promise<UpdateResult<std::string>> fetched;
    auto done = fetched.get_future();
    // The strand is needed because HttpClient calls must not run concurrently on a pool.
    boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                          fetch_into(std::move(client), std::string(location), fetched),
                          [&fetched](const std::exception_ptr& thrown) {
                            // Without this, an exception escaping the fetch would leave the wait
                            // below without an end.
                            if (thrown) {
                              fetched.set_exception(thrown);
                            }
                          });
    // Blocks until a worker finishes the fetch, so a runtime's only worker must not call this.
    text = done.get();
  } else {
    text = read_announcement_file(std::string(location));
  }
  if (!text) {
    return text.error();
  }
  return parse_update_metadata(*text);
}

std::vector<std::string> cause_lines(const UpdateError& error) {
  std::vector<std::string> lines;
  // Starts at the first cause, so the error's own message is left to the caller; no cause gives an
  // empty list.
  for (const UpdateError* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    lines.push_back("  cause: " + shown_on_one_line(cause->message()));
  }
  return lines;
}

}  // namespace self_update
