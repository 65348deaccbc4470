#include "self_update/updater.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>

#include "caller_hooks.hpp"
#include "fetch/time_limit.hpp"
#include "install/binary_swap.hpp"
#include "result_and_text/text.hpp"
#include "self_update/announcement_check.hpp"
#include "self_update/download_way.hpp"
#include "self_update/http_status.hpp"
#include "self_update/rollback.hpp"
#include "self_update/shown_text.hpp"
#include "self_update/signature.hpp"
#include "self_update/transport_rule.hpp"
#include "self_update/url.hpp"
#include "self_update/version_order.hpp"
#include "transfer/base_image.hpp"
#include "transfer/rebuild_image.hpp"
#include "verify/digest.hpp"

namespace self_update {
namespace {

constexpr std::uint64_t kMaxUpdateMegabytes = MAX_UPDATE_BYTES >> 20U;

constexpr std::size_t kChunkSize = std::size_t{256} << 10U;
// Bytes digested at a time, beside the reads: large enough that handing a
// batch to another worker costs little against digesting it.
constexpr std::size_t kDigestBatch = std::size_t{1} << 20U;

// Every line of the facility reaches its sink through these two, and the
// task's end its hook through the third. A progress sink that throws ends
// the task as a failure would; a failure line or the end that cannot be
// told has nothing left to end.
UpdateResult<void> report_progress(const Updater& updater, std::string_view text) {
  return updater.lines.progress ? call_hook(updater.lines.progress, shown_on_one_line(text))
                                : UpdateResult<void>();
}
void report_failure(const Updater& updater, std::string_view text) {
  if (updater.lines.failure) {
    (void)call_hook(updater.lines.failure, shown_on_one_line(text));
  }
}
void report_end(const Updater& updater, const UpdateResult<void>& outcome) {
  if (updater.lines.finished) {
    (void)call_hook(updater.lines.finished, outcome);
  }
}

// The caller's swap hooks, each through the guard: a check that throws
// fails the swap, a notice that throws is passed over, and a leftover that
// cannot be judged is no previous program.
SwapOptions guarded_swap_options(const UpdateHooks& hooks) {
  SwapOptions options;
  options.waiting = guarded_notice(hooks.waiting);
  if (hooks.check_staged) {
    options.check_staged = [&hooks](int staged, const std::filesystem::path& name) {
      return call_hook(hooks.check_staged, staged, name);
    };
  }
  options.is_previous_program = guarded_file_check(hooks.is_previous_program);
  return options;
}

// Digests one batch beside the next batch's read; the first failure stays
// in `digested`.
boost::asio::awaitable<void> digest_batch(ImageDigest& digest, std::string_view bytes,
                                          UpdateResult<void>& digested) {
  if (digested) {
    digested = digest.update(bytes);
  }
  co_return;
}

// kReportFailed: the caller's hook failed, with its error in `read`;
// kBroken: a read failed, with its error in `read`, after the batch's bytes.
enum class BatchEnd { kFull, kBodyEnd, kOverCap, kReportFailed, kBroken };

struct Batch {
  std::string_view bytes;
  BatchEnd end = BatchEnd::kFull;
  UpdateResult<void> read;  // the read that ended the batch early
};

// What is told of each chunk as it arrives; a failure ends the download.
using ChunkReport = std::function<UpdateResult<void>()>;

// Reads chunks straight into the image's tail until a digest batch is full
// or the body ends; a chunk that would pass the cap is never committed.
// `report` is called after each committed chunk, so that a slow download is
// seen to move.
boost::asio::awaitable<Batch> read_batch(HttpExchange& response, UpdateImage& image,
                                         const ChunkReport& report) {
  const std::size_t start = image.size();
  auto batch = [&](BatchEnd end) { return Batch{image.bytes().substr(start), end, {}}; };
  while (image.size() - start < kDigestBatch) {
    UpdateResult<std::span<char>> tail = image.tail();
    if (!tail) {
      co_return Batch{{}, BatchEnd::kBodyEnd, tail.error()};
    }
    UpdateResult<std::size_t> read = co_await response.read_chunk(tail->first(kChunkSize));
    if (!read) {
      co_return Batch{image.bytes().substr(start), BatchEnd::kBroken, read.error()};
    }
    const std::size_t got = *read;
    if (got == 0) {
      co_return batch(BatchEnd::kBodyEnd);
    }
    if (!image.commit(got).ok()) {
      co_return batch(BatchEnd::kOverCap);
    }
    if (UpdateResult<void> reported = report(); !reported) {
      co_return Batch{{}, BatchEnd::kReportFailed, std::move(reported)};
    }
  }
  co_return batch(BatchEnd::kFull);
}

// Whether the program's file system has room for what the swap writes
// beside the running program (a new program of `size` bytes, and a copy of
// the running one where there are no hard links): known before the body is
// read, when the server states its length, so that a download that could
// never be put in place is not made. The previous backup's blocks do not
// count: the swap removes it only once the new file is written, so that a
// failed write loses nothing; nor do what killed swaps left, which are
// tidied first when no other update is at work.
UpdateResult<void> check_free_space(const Updater& updater, std::uint64_t size) {
  if (!updater.executable) {
    return {};  // the swap says why it cannot find the program
  }
  tidy_leftovers_if_idle(*updater.executable,
                         guarded_file_check(updater.hooks.is_previous_program));
  const std::filesystem::path directory = updater.executable->path.parent_path();
  struct statvfs space {};
  const UpdateResult<std::uint64_t> needed = bytes_a_swap_writes(*updater.executable, size);
  if (!needed || ::statvfs(directory.c_str(), &space) != 0) {
    return {};  // the swap's own write will tell
  }
  // Root may use the blocks kept for it.
  const std::uint64_t free_bytes =
      std::uint64_t{::geteuid() == 0 ? space.f_bfree : space.f_bavail} * space.f_frsize;
  if (free_bytes < *needed) {
    return UpdateError(fmt::format(
        "Not enough free space in {} for the new program: it needs {} bytes, {} are free",
        directory.string(), *needed, free_bytes));
  }
  return {};
}

}  // namespace

std::shared_ptr<Updater> new_updater(std::string current_version,
                                     std::shared_ptr<HttpClient> http_client,
                                     boost::asio::any_io_executor executor, UpdateLines lines,
                                     std::optional<UpdateResult<RunningExecutable>> executable) {
  auto updater = std::make_shared<Updater>();
  updater->current_version = std::move(current_version);
  updater->http_client = std::move(http_client);
  updater->executor = std::move(executor);
  updater->lines = std::move(lines);
  updater->executable = executable ? std::move(*executable) : find_running_executable();
  updater->trusted_keys = {std::string(update_verifying_key_hex())};
  return updater;
}

// Making a client has no step that can fail but an allocation: its TLS
// context is made, and its failure told, by the first HTTPS request.
std::shared_ptr<HttpClient> default_http_client() { return HttpClient::create(kDownloadTimeout); }

void offer_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& metadata) {
  if (!is_newer_version(updater->current_version, metadata.version_available)) {
    return;
  }
  {
    const std::lock_guard lock(updater->attempted_mutex);
    if (!updater->attempted_versions.insert(metadata.version_available).second) {
      return;
    }
  }
  start_update_task(updater, metadata, AnnouncementChecks::kToDo);
}

void start_update_task(const std::shared_ptr<Updater>& updater, const UpdateMetadata& metadata,
                       AnnouncementChecks checks) {
  if (auto announced = report_progress(
          *updater,
          fmt::format("[OTA UPDATER] New version available: v{} (Current: v{}) | Mandatory: {}",
                      metadata.version_available, updater->current_version, metadata.mandatory));
      !announced) {
    report_failure(*updater,
                   "[OTA UPDATER] Background download failed: " + announced.error().message());
    report_end(*updater, announced.error());
    return;
  }
  // A strand: a stream's time-out handler must never run beside the
  // coroutine that uses the stream, and the pool has several workers.
  boost::asio::co_spawn(
      boost::asio::make_strand(updater->executor), run_update_task(updater, metadata, checks),
      [updater](const std::exception_ptr& thrown) {
        if (!thrown) {
          return;
        }
        const UpdateError error = out_of_memory();
        report_failure(*updater, "[OTA UPDATER] Background download failed: " + error.message());
        report_end(*updater, error);
      });
}

boost::asio::awaitable<void> run_update_task(std::shared_ptr<Updater> updater,
                                             UpdateMetadata metadata, AnnouncementChecks checks) {
  UpdateResult<UpdateImage> image = co_await download_update(updater, metadata, checks);
  if (!image) {
    report_failure(*updater,
                   "[OTA UPDATER] Background download failed: " + image.error().message());
    report_end(*updater, image.error());
    co_return;
  }
  UpdateResult<void> applied = updater->hooks.check_image
                                   ? call_hook(updater->hooks.check_image, image->bytes(), metadata)
                                   : UpdateResult<void>();
  if (applied) {
    applied = apply_update(*updater, *image, metadata.sha256);
  }
  if (!applied) {
    report_failure(*updater,
                   "[OTA UPDATER] Failed to apply binary swap: " + applied.error().message());
  }
  report_end(*updater, applied);
}

namespace {

// An error's message and its causes', in one line.
std::string with_causes(const UpdateError& error) {
  std::string text = error.message();
  for (const UpdateError* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    text += ": " + cause->message();
  }
  return text;
}

// A failure once the network time has run out is its time-out.
UpdateError timed(const Updater& updater, UpdateError error) {
  const std::optional<Updater::NetworkTime>& limit = updater.network_time;
  return limit ? timed_out_by(std::move(error),
                              "the update's network time of " + shown_limit(limit->length),
                              limit->deadline)
               : error;
}

// A download request that was not answered, its time-out named.
UpdateError request_failed(const Updater& updater, UpdateError cause) {
  return timed(updater, UpdateError("Failed to send update download request", std::move(cause)));
}

// Why a download ended; kHook: a hook of the caller's, or a line that could
// not be told, ended it, which no other way can mend.
struct Fetched {
  UpdateResult<UpdateImage> body;
  bool by_hook = false;
};

// Where a resumed body must begin: "bytes <from>-" at the start of the
// Content-Range of a 206 answer.
bool resumes_at(const HttpResponseHead& head, std::uint64_t from) {
  return head.status == 206 && head.content_range.starts_with(fmt::format("bytes {}-", from));
}

// The whole body's length that a Content-Range states after its slash
// ("bytes 0-9/10", "bytes */10"), when it states one.
std::optional<std::uint64_t> complete_length(std::string_view content_range) {
  const std::size_t slash = content_range.rfind('/');
  return slash == std::string_view::npos
             ? std::nullopt
             : result_and_text::parse_unsigned_decimal(content_range.substr(slash + 1));
}

// Downloads the body at `url` into a new buffer, digesting it beside the
// reads. `what` names it in the messages ("image", "patch from v0.1.0");
// `signed_bound` is its length in the signed statement, nullopt for the
// cap of MAX_UPDATE_BYTES alone. `room_for` is the length of the image that
// the swap will write, when known before the body: nullopt to take the
// server's stated length.
//
// A body that breaks off is asked for again from the bytes held (Range,
// with If-Range on the validator the server gave), up to the updater's
// max_resumes times; an answer that does not continue where asked (a 200,
// a 206 from elsewhere, a 416) starts it over from its first byte, once.
boost::asio::awaitable<Fetched> fetch_digested(std::shared_ptr<Updater> updater, ParsedUrl url,
                                               std::string what,
                                               std::optional<std::uint64_t> signed_bound,
                                               std::optional<std::uint64_t> room_for) {
  std::optional<Login> login;
  if (updater->login_for) {
    UpdateResult<std::optional<Login>> found = call_hook(updater->login_for, url);
    if (!found) {
      co_return Fetched{found.error(), true};
    }
    login = std::move(*found);
  }
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      updater->network_time ? std::optional(updater->network_time->deadline) : std::nullopt;
  // Each request's range is a named value: g++ 12 destroys a temporary in
  // a co_await operand twice.
  const std::optional<ByteRange> whole;
  std::optional<ByteRange> rest;
  const auto request = [&](const std::optional<ByteRange>& range) {
    return updater->http_client->get(url, &is_allowed_download_url, login, deadline, range);
  };
  UpdateResult<std::unique_ptr<HttpExchange>> sent = co_await request(whole);
  if (!sent) {
    co_return Fetched{request_failed(*updater, sent.error())};
  }
  std::unique_ptr<HttpExchange> response = std::move(*sent);

  const std::uint64_t bound = signed_bound.value_or(MAX_UPDATE_BYTES);
  // The whole body's length, when the head from `offset` on states it.
  std::optional<std::uint64_t> total;
  const auto judge_head = [&](const HttpResponseHead& head,
                              std::uint64_t offset) -> UpdateResult<void> {
    if (head.status < 200 || head.status > 299) {
      return UpdateError("Update server returned HTTP error: " + status_line_text(head.status));
    }
    total = head.content_length ? std::optional(offset + *head.content_length) : std::nullopt;
    if (total && *total > MAX_UPDATE_BYTES) {
      return UpdateError(
          fmt::format("Update payload exceeds maximum allowed limit ({} MB)", kMaxUpdateMegabytes));
    }
    if (total && *total > bound) {
      return UpdateError(fmt::format(
          "The server states {} bytes for the {}, more than the {} bytes of its signed statement",
          *total, what, bound));
    }
    return {};
  };
  if (auto judged = judge_head(response->head(), 0); !judged) {
    co_return Fetched{judged.error()};
  }
  if (const std::optional<std::uint64_t> room = room_for ? room_for : total) {
    if (auto free = check_free_space(*updater, *room); !free) {
      co_return Fetched{free.error()};
    }
  }
  // A validator that names this version of the resource; a weak ETag may
  // not be used with If-Range.
  const auto validator_of = [](const HttpResponseHead& head) {
    return !head.etag.empty() && !head.etag.starts_with("W/") ? head.etag : head.last_modified;
  };
  std::string validator = validator_of(response->head());

  // Each batch is digested on another worker while the next one is read, so
  // that neither waits for the other (the first round digests nothing).
  using boost::asio::experimental::awaitable_operators::operator&&;
  UpdateImage image(std::min(bound, MAX_UPDATE_BYTES), kChunkSize);
  UpdateResult<ImageDigest> started = ImageDigest::create();
  if (!started) {
    co_return Fetched{started.error()};
  }
  ImageDigest digest = std::move(*started);
  UpdateResult<void> digested;
  std::string_view undigested;
  // Never blocking: co_spawn dispatches, and a dispatch from one of the
  // pool's own threads (the strand runs on them) would digest right there,
  // before the read, instead of beside it.
  const boost::asio::any_io_executor digest_executor =
      boost::asio::require(updater->executor, boost::asio::execution::blocking.never);
  std::uint64_t counted = 0;
  const ChunkReport report = [&]() -> UpdateResult<void> {
    updater->tally->bytes += image.size() - counted;
    counted = image.size();
    if (!updater->hooks.download_progress) {
      return {};
    }
    return call_hook(updater->hooks.download_progress, std::uint64_t{image.size()}, total);
  };
  int resumes_left = updater->max_resumes;
  bool started_over = false;
  // What a resumed answer says the whole body is: one that ends before it
  // broke off too.
  std::optional<std::uint64_t> whole_length;
  while (true) {
    Batch batch =
        co_await (boost::asio::co_spawn(digest_executor, digest_batch(digest, undigested, digested),
                                        boost::asio::use_awaitable) &&
                  read_batch(*response, image, report));
    // A failure of the caller's hook is the task's own, not a read error.
    if (batch.end == BatchEnd::kReportFailed) {
      co_return Fetched{batch.read.error(), true};
    }
    undigested = batch.bytes;
    if (batch.end == BatchEnd::kBodyEnd && batch.read && whole_length &&
        image.size() < *whole_length) {
      batch.end = BatchEnd::kBroken;
      batch.read = UpdateError(fmt::format(
          "the server's answer ended at byte {} of the {} it stated", image.size(), *whole_length));
    }
    const bool in_time = !deadline || std::chrono::steady_clock::now() < *deadline;
    if (batch.end == BatchEnd::kBroken && resumes_left > 0 && in_time) {
      --resumes_left;
      const std::uint64_t held = image.size();
      if (auto said = report_progress(
              *updater, fmt::format("[OTA UPDATER] The download of the {} broke off after {} bytes "
                                    "({}); asking for the rest",
                                    what, held, with_causes(batch.read.error())));
          !said) {
        co_return Fetched{said.error(), true};
      }
      response.reset();
      rest = ByteRange{.from = held, .if_range = validator};
      sent = co_await request(rest);
      if (!sent) {
        co_return Fetched{request_failed(*updater, sent.error())};
      }
      response = std::move(*sent);
      if (resumes_at(response->head(), held)) {
        if (auto judged = judge_head(response->head(), held); !judged) {
          co_return Fetched{judged.error()};
        }
        whole_length = complete_length(response->head().content_range);
        continue;
      }
      // Nothing is left to send: the body was whole but for its end.
      if (response->head().status == 416 &&
          complete_length(response->head().content_range) == std::optional(held)) {
        break;
      }
      if (started_over) {
        co_return Fetched{UpdateError(
            fmt::format("the download of the {} could not be resumed: the server answered {} {}",
                        what, response->head().status, response->head().content_range))};
      }
      // Anything else begins again from the first byte, once: a 200 is the
      // whole body already.
      started_over = true;
      if (auto said = report_progress(
              *updater, fmt::format("[OTA UPDATER] The server did not continue the {} at byte {}; "
                                    "downloading it again from the start",
                                    what, held));
          !said) {
        co_return Fetched{said.error(), true};
      }
      if (response->head().status != 200) {
        response.reset();
        sent = co_await request(whole);
        if (!sent) {
          co_return Fetched{request_failed(*updater, sent.error())};
        }
        response = std::move(*sent);
      }
      if (auto judged = judge_head(response->head(), 0); !judged) {
        co_return Fetched{judged.error()};
      }
      validator = validator_of(response->head());
      image = UpdateImage(std::min(bound, MAX_UPDATE_BYTES), kChunkSize);
      counted = 0;
      whole_length.reset();
      UpdateResult<ImageDigest> again = ImageDigest::create();
      if (!again) {
        co_return Fetched{again.error()};
      }
      digest = std::move(*again);
      digested = {};
      undigested = {};
      continue;
    }
    if (!batch.read) {
      co_return Fetched{
          timed(*updater, UpdateError("Error reading response chunk", batch.read.error()))};
    }
    if (batch.end == BatchEnd::kOverCap && signed_bound) {
      std::string named = "The " + what;
      co_return Fetched{UpdateError(fmt::format(
          "{} ran past the {} bytes of its signed statement. Download aborted.", named, bound))};
    }
    if (batch.end == BatchEnd::kOverCap) {
      co_return Fetched{UpdateError(
          fmt::format("Update binary download exceeded {} MB safety threshold. Download aborted.",
                      kMaxUpdateMegabytes))};
    }
    if (batch.end == BatchEnd::kBodyEnd) {
      break;
    }
  }
  if (digested) {
    digested = digest.update(undigested);
  }
  response.reset();
  UpdateResult<std::string> hashed = digested ? digest.hex() : digested.error();
  if (!hashed) {
    co_return Fetched{hashed.error()};
  }
  image.set_sha256_hex(std::move(*hashed));
  co_return Fetched{std::move(image)};
}

// A download about to be asked for: its URL read once (the line, the login
// and the request all take that reading), its line told, and the caller's
// downloading hook called with `what`. by_hook: the line or the hook failed.
struct Requested {
  UpdateResult<ParsedUrl> url;
  bool by_hook = false;
};
Requested announce_download(const Updater& updater, std::string_view url_text,
                            const DownloadWay& way,
                            const std::function<std::string(std::string_view shown)>& line) {
  UpdateResult<ParsedUrl> url = parse_url(url_text);
  const std::string shown = url ? url->shown : shown_url(url_text);
  if (auto said = report_progress(updater, line(shown)); !said) {
    return {said.error(), true};
  }
  if (updater.hooks.downloading) {
    if (auto noticed = call_hook(updater.hooks.downloading, std::string_view(shown), way);
        !noticed) {
      return {noticed.error(), true};
    }
  }
  if (!url) {
    return {UpdateError("Failed to send update download request", url.error())};
  }
  return {std::move(url)};
}

UpdateError integrity_mismatch(const UpdateMetadata& metadata, std::string_view computed) {
  return UpdateError(
      fmt::format("Cryptographic integrity mismatch! Expected SHA-256: {}, Computed: {}",
                  metadata.sha256, computed));
}

// The image rebuilt from one transfer: downloaded within its signed length,
// its own digest checked before any of it is decoded, decoded within the
// image's signed length, and the result checked as a downloaded image is.
boost::asio::awaitable<Fetched> fetch_transfer(std::shared_ptr<Updater> updater,
                                               const UpdateMetadata& metadata,
                                               const DownloadWay& way) {
  const std::string what = way_name(way, updater->current_version);
  if (!is_allowed_download_url(way.url)) {
    co_return Fetched{insecure_download_url(way.url)};
  }
  Requested requested = announce_download(*updater, way.url, way, [&](std::string_view shown) {
    return fmt::format("[OTA UPDATER] Securely downloading the {} for v{} ({} bytes) from {}", what,
                       metadata.version_available, way.size, shown);
  });
  if (!requested.url) {
    co_return Fetched{requested.url.error(), requested.by_hook};
  }
  const std::uint64_t image_size = updater->signed_size.value_or(MAX_UPDATE_BYTES);
  Fetched fetched =
      co_await fetch_digested(updater, std::move(*requested.url), what, way.size, image_size);
  if (!fetched.body) {
    co_return fetched;
  }
  if (fetched.body->sha256_hex() != way.sha256) {
    co_return Fetched{
        UpdateError(fmt::format("the {}'s SHA-256 is {}, not the {} of its signed statement", what,
                                fetched.body->sha256_hex(), way.sha256))};
  }
  std::optional<BaseImage> base;
  if (way.kind == DownloadWay::Kind::kPatch) {
    if (!updater->executable) {
      co_return Fetched{UpdateError("Failed to resolve current running executable path",
                                    updater->executable.error())};
    }
    UpdateResult<BaseImage> mapped = BaseImage::map(updater->executable->path, MAX_UPDATE_BYTES);
    if (!mapped) {
      co_return Fetched{UpdateError("the patch's base cannot be read", mapped.error())};
    }
    base.emplace(std::move(*mapped));
  }
  UpdateResult<UpdateImage> rebuilt = rebuild_image(
      std::move(*fetched.body), base ? base->bytes() : std::string_view(), image_size);
  if (!rebuilt) {
    co_return Fetched{UpdateError("the " + what + " cannot be decoded", rebuilt.error())};
  }
  if (!digest_matches(metadata.sha256, rebuilt->sha256_hex(), DigestText::kTrimmed)) {
    co_return Fetched{integrity_mismatch(metadata, rebuilt->sha256_hex())};
  }
  co_return Fetched{std::move(*rebuilt)};
}

// The image itself, from the announcement's download_url.
boost::asio::awaitable<Fetched> fetch_image(std::shared_ptr<Updater> updater,
                                            const UpdateMetadata& metadata,
                                            AnnouncementChecks checks) {
  if (checks == AnnouncementChecks::kToDo && !is_allowed_download_url(metadata.download_url)) {
    co_return Fetched{insecure_download_url(metadata.download_url)};
  }
  const DownloadWay way{.kind = DownloadWay::Kind::kImage};
  const std::string what = way_name(way, updater->current_version);
  Requested requested =
      announce_download(*updater, metadata.download_url, way, [&](std::string_view shown) {
        return fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}",
                           metadata.version_available, shown);
      });
  if (!requested.url) {
    co_return Fetched{requested.url.error(), requested.by_hook};
  }
  Fetched fetched = co_await fetch_digested(updater, std::move(*requested.url), what,
                                            updater->signed_size, std::nullopt);
  if (!fetched.body) {
    co_return fetched;
  }
  if (!digest_matches(metadata.sha256, fetched.body->sha256_hex(), DigestText::kTrimmed)) {
    co_return Fetched{integrity_mismatch(metadata, fetched.body->sha256_hex())};
  }
  if (checks == AnnouncementChecks::kToDo) {
    if (auto verified = check_announced_signature(metadata, updater->trusted_keys); !verified) {
      co_return Fetched{verified.error()};
    }
  }
  co_return fetched;
}

}  // namespace

boost::asio::awaitable<UpdateResult<UpdateImage>> download_update(std::shared_ptr<Updater> updater,
                                                                  UpdateMetadata metadata,
                                                                  AnnouncementChecks checks) {
  // Each transfer once, in order, and the image last: a way that fails says
  // why and hands over to the next, all within the one network time.
  std::optional<UpdateImage> image;
  const std::vector<DownloadWay> transfers = updater->transfers;
  for (std::size_t index = 0; index < transfers.size() && !image; ++index) {
    const DownloadWay& way = transfers[index];
    Fetched fetched = co_await fetch_transfer(updater, metadata, way);
    if (fetched.body) {
      updater->tally->way = way;
      image.emplace(std::move(*fetched.body));
      break;
    }
    if (fetched.by_hook) {
      co_return fetched.body.error();
    }
    // Once the network time is spent no other way could be had in it.
    if (updater->network_time &&
        std::chrono::steady_clock::now() >= updater->network_time->deadline) {
      co_return UpdateError(fmt::format("The {} used up the update's network time",
                                        way_name(way, updater->current_version)),
                            fetched.body.error());
    }
    const std::string next =
        index + 1 < transfers.size()
            ? way_name(transfers[index + 1], updater->current_version)
            : way_name(DownloadWay{.kind = DownloadWay::Kind::kImage}, updater->current_version);
    if (auto said = report_progress(
            *updater, fmt::format("[OTA UPDATER] The {} cannot be used, so the {} is downloaded "
                                  "instead: {}",
                                  way_name(way, updater->current_version), next,
                                  with_causes(fetched.body.error())));
        !said) {
      co_return said.error();
    }
  }
  if (!image) {
    Fetched fetched = co_await fetch_image(updater, metadata, checks);
    if (!fetched.body) {
      co_return fetched.body.error();
    }
    updater->tally->way = DownloadWay{.kind = DownloadWay::Kind::kImage,
                                      .url = metadata.download_url,
                                      .size = fetched.body->size(),
                                      .sha256 = metadata.sha256};
    image.emplace(std::move(*fetched.body));
  }
  if (auto said = report_progress(
          *updater,
          fmt::format("[OTA UPDATER] SHA-256 integrity verified successfully for v{} ({} bytes)",
                      metadata.version_available, image->size()));
      !said) {
    co_return said.error();
  }
  co_return std::move(*image);
}

namespace {

// The swap of an image whose digest is `computed`, after the swap's own
// comparison with the announced text.
UpdateResult<void> swap_image(const Updater& updater, std::string_view image,
                              std::string_view expected_digest, std::string_view computed) {
  if (!digest_matches(expected_digest, computed, DigestText::kExact)) {
    return UpdateError(
        fmt::format("Binary swap aborted: SHA-256 digest mismatch. Expected: {}, Got: {}",
                    expected_digest, computed));
  }
  if (!updater.executable) {
    return UpdateError("Failed to resolve current running executable path",
                       updater.executable.error());
  }
  SwapFiles files;
  const UpdateResult<Swapped> swapped =
      swap_into_place(image, *updater.executable, files, guarded_swap_options(updater.hooks));
  if (!swapped) {
    return swapped.error();
  }
  if (swapped->way == Swapped::Way::kByAnotherUpdate) {
    // Once the program is in place, a sink that throws changes nothing.
    (void)report_progress(updater,
                          "[OTA UPDATER] Another update already put this image in place: " +
                              updater.executable->path.string());
    return {};
  }
  (void)report_progress(updater,
                        "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                            updater.executable->path.string());
  if (swapped->unflushed) {
    (void)report_progress(updater, not_flushed_line(updater.executable->path, swapped->unflushed));
  }
  return {};
}

}  // namespace

UpdateResult<void> apply_update(const Updater& updater, std::string_view image,
                                std::string_view expected_digest) {
  const UpdateResult<std::string> computed = image_sha256_hex(image);
  if (!computed) {
    return computed.error();
  }
  return swap_image(updater, image, expected_digest, *computed);
}

UpdateResult<void> apply_update(const Updater& updater, const UpdateImage& image,
                                std::string_view expected_digest) {
  if (image.sha256_hex().empty()) {
    return apply_update(updater, image.bytes(), expected_digest);
  }
  return swap_image(updater, image.bytes(), expected_digest, image.sha256_hex());
}

}  // namespace self_update
