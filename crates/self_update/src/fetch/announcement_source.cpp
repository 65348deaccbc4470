/*
 * Turns the location of an update announcement into its text, reading it over HTTP(S) or from a
 * local file. read_announcement picks the way by whether the location holds "://" and hands back
 * either path's result unchanged. The network path checks scheme and URL rule, then parses, asks
 * for a login, sends the GET and collects the body; each step that fails ends it with an
 * UpdateError. Both paths refuse text above kMaxAnnouncementBytes, and neither parses what it
 * reads.
 */
#include "self_update/announcement_source.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <system_error>

#include "caller_hooks.hpp"
#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "os_error.hpp"
#include "result_and_text/text.hpp"
#include "self_update/http_status.hpp"
#include "self_update/transport_rule.hpp"
#include "self_update/url.hpp"

namespace self_update {
namespace {

using Clock = std::chrono::steady_clock;

// The shift drops any fraction of a MiB, so the message is exact only while the bound is a whole
// number of them.
constexpr std::size_t kAnnouncementMegabytes = kMaxAnnouncementBytes >> 20U;

UpdateError too_large(std::string_view source) {
  return UpdateError(
      fmt::format("Update announcement {} is larger than {} MiB", source, kAnnouncementMegabytes));
}

// The parameters are taken by value so that the coroutine's frame owns them across suspensions;
// the shared client thus lives until the body is read.
boost::asio::awaitable<UpdateResult<std::string>> fetch_announcement(
    std::shared_ptr<HttpClient> client, std::string location, LoginLookup login_for,
    Clock::time_point deadline) {
  const std::string scheme =
      result_and_text::ascii_lower_case(std::string_view(location).substr(0, location.find("://")));
  if (scheme != "http" && scheme != "https") {
    co_return UpdateError(fmt::format(
        "Unsupported announcement URL scheme {}://: announcements are read over https:// (http:// "
        "on this machine's loopback only) or from a file: {}",
        result_and_text::show_control_characters(scheme), shown_url(location)));
  }
  // Refused before the login lookup and before any connection.
  if (!is_allowed_download_url(location)) {
    co_return UpdateError(
        "Insecure announcement URL rejected. Announcements must be read over HTTPS: " +
        shown_url(location));
  }
  UpdateResult<ParsedUrl> parsed = parse_url(location);
  if (!parsed) {
    co_return UpdateError("Failed to fetch the update announcement " + shown_url(location),
                          parsed.error());
  }
  // Copied now because *parsed is moved into get() below, while later errors still need the text.
  const std::string shown = parsed->shown;
  std::optional<Login> login;
  // call_hook needs a non-empty function. A hook that throws or fails ends the fetch before a
  // request is sent.
  if (login_for) {
    UpdateResult<std::optional<Login>> found = call_hook(login_for, *parsed);
    if (!found) {
      co_return found.error();
    }
    login = std::move(*found);
  }
  // The rule applied to the first URL is also the redirect policy, so a redirect cannot lead where
  // a direct location would be refused.
  UpdateResult<std::unique_ptr<HttpExchange>> sent = co_await client->get(
      std::move(*parsed), &is_allowed_download_url, std::move(login), deadline);
  if (!sent) {
    co_return UpdateError("Failed to fetch the update announcement " + shown, sent.error());
  }
  HttpExchange& response = **sent;
  if (response.head().status < 200 || response.head().status > 299) {
    co_return UpdateError("Announcement server returned HTTP error: " +
                          status_line_text(response.head().status) + " for " + shown);
  }
  // This only spares reading a body that declares itself too large; a response without a length is
  // caught by the count after the loop.
  if (response.head().content_length && *response.head().content_length > kMaxAnnouncementBytes) {
    co_return too_large(shown);
  }
  // One byte more than the bound tells a body that is too large.
  std::string text(kMaxAnnouncementBytes + 1, '\0');
  std::size_t size = 0;
  // Ends when a read brings no bytes, the end of the body, or when the extra byte is filled, so an
  // endless body stops there.
  while (size < text.size()) {
    UpdateResult<std::size_t> read = co_await response.read_chunk(std::span(text).subspan(size));
    if (!read) {
      co_return UpdateError("Error reading the update announcement " + shown, read.error());
    }
    if (*read == 0) {
      break;
    }
    size += *read;
  }
  if (size > kMaxAnnouncementBytes) {
    co_return too_large(shown);
  }
  text.resize(size);
  co_return text;
}

// Whether a location that names no file reads as a server's address
// without its scheme ("localhost:18443/x.json", "updates.example/latest"):
// a host name and maybe a port, then a path.
bool looks_like_a_server(std::string_view location) {
  // "localhost:18443/x.json" passes by its port and "updates.example/latest" by its dot, while
  // "data/latest.json" has neither and stays a file name. A leading slash or dot marks a path.
  const std::size_t slash = location.find('/');
  if (slash == 0 || slash == std::string_view::npos || location.starts_with('.')) {
    return false;
  }
  const std::string_view authority = location.substr(0, slash);
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  const bool host_like = !host.empty() && host.find_first_not_of(
                                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789.-") == std::string_view::npos;
  const bool port_like =
      colon == std::string_view::npos ||
      (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos);
  return host_like && port_like &&
         (colon != std::string_view::npos || host.find('.') != std::string_view::npos);
}

}  // namespace

// Not a conditional expression around the co_await: GCC 12 destroys its
// result twice.
boost::asio::awaitable<UpdateResult<std::string>> read_announcement(
    std::shared_ptr<HttpClient> client, std::string location, LoginLookup login_for,
    std::chrono::steady_clock::time_point deadline) {
  if (is_announcement_url(location)) {
    co_return co_await fetch_announcement(std::move(client), std::move(location),
                                          std::move(login_for), deadline);
  }
  // The file is read without suspending; client, login and deadline play no part.
  co_return read_announcement_file(location);
}

bool is_announcement_url(std::string_view location) {
  return location.find("://") != std::string_view::npos;
}

UpdateResult<std::string> read_announcement_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer, nor reading it
  // for data that may never come.
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // Must come before the read: a FIFO without a writer reports end of file at once and would pass
  // for an empty announcement.
  if (file.get() >= 0 && ::fstat(file.get(), &status) == 0 &&
      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    return UpdateError("Cannot read the update announcement " + path.string(),
                       UpdateError("it is a pipe or a socket, not a file"));
  }
  std::string text;
  // After a failed open the condition above skips fstat, so the last OS error is still that of
  // open.
  const std::error_code error = file.get() < 0
                                    ? last_os_error()
                                    : fd_io::read_at_most(file.get(), kMaxAnnouncementBytes, text);
  // The hint is given only when nothing exists under that name; an existing file named like a
  // server is simply read.
  if (error == std::errc::no_such_file_or_directory && looks_like_a_server(path.string())) {
    return UpdateError(
        "Cannot read the update announcement " + path.string(),
        UpdateError(error.message(), UpdateError("for a server, write https://" + path.string())));
  }
  if (error) {
    return os_failure("Cannot read the update announcement " + path.string(), error);
  }
  if (text.size() > kMaxAnnouncementBytes) {
    return too_large(path.string());
  }
  return text;
}

}  // namespace self_update
