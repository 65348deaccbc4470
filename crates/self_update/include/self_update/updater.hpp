// Verified self-update: an update announcement offered to the facility starts
// a background task that downloads the new program image, checks its SHA-256
// digest and an Ed25519 signature over the announced digest text, and swaps
// it into place beside a ".old" backup of the running executable.
//
// Every outcome is one line starting "[OTA UPDATER] ", handed to the
// updater's line sink: progress lines and failure lines (a program prints
// them on standard output and standard error). Nothing waits for the task
// and the running process is not restarted. No function of the facility
// throws: those that can fail return an UpdateResult.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/download_way.hpp"
#include "self_update/http_client.hpp"
#include "self_update/running_executable.hpp"
#include "self_update/update_error.hpp"
#include "self_update/update_image.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// Total time-out of the updater's requests.
inline constexpr std::chrono::seconds kDownloadTimeout{120};

// The network phases of one update from an announcement together: reading
// the announcement and downloading the image.
inline constexpr std::chrono::seconds kUpdateNetworkTime{150};
// Of which reading the announcement may take this much.
inline constexpr std::chrono::seconds kAnnouncementTime{30};

// Where the facility's lines go, each one whole line without its line feed,
// shown as shown_on_one_line() shows a text. Both are called from the
// runtime's workers as well as from the caller of offer_update, so they must
// be safe to call from several threads. An empty function drops its lines.
// Like every hook of the caller's, they must not throw: one that does ends
// the task as a failure would, before the program is replaced ("a hook that
// the caller gave the updater threw an exception"), and changes nothing
// once it is.
struct UpdateLines {
  std::function<void(std::string_view line)> progress;
  std::function<void(std::string_view line)> failure;
  // Called once when a task ends, after its last line, on the task's
  // thread: with success when the new image is in place, or with the error
  // that ended the task (its message is the failure line's; the facility
  // prints none of its causes).
  std::function<void(const UpdateResult<void>& outcome)> finished;
};

// A caller's check of an image against its announcement.
using ImageCheck =
    std::function<UpdateResult<void>(std::string_view image, const UpdateMetadata& metadata)>;

// What a caller adds to an update; each is empty when unused, and none may
// throw (see UpdateLines): a check that throws fails, a notice that throws
// is passed over, and a leftover that cannot be judged is no previous
// program.
struct UpdateHooks {
  // The caller's own check of a downloaded, verified image before it is
  // swapped in (what the image says it is, for one); its error ends the
  // task with "Failed to apply binary swap: <message>" and nothing on disk
  // changed.
  ImageCheck check_image;
  // Run on the staged program file before it takes the executable's place
  // (whether it starts on this machine, say), given as a read-only
  // descriptor of the very file that was written (`name` is where it
  // stands); its error ends the task with "Failed to apply binary swap:
  // <message>", nothing changed.
  std::function<UpdateResult<void>(int staged, const std::filesystem::path& name)> check_staged;
  // Whether a file that a killed swap left at a staging name, read from its
  // descriptor, can stand for the previous program (a whole build of this
  // program, not newer than the running one): it then becomes the backup
  // when there is none, since it may be the only copy of that program.
  std::function<bool(int file)> is_previous_program;
  // Called once when the swap finds another update holding the lock and
  // waits for it.
  std::function<void()> waiting;
  // Called on the task's strand as the image arrives: the bytes received so
  // far and the length the server stated, if it did.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> download_progress;
  // Called on the task's strand just before the image, or a transfer of
  // it, is requested, with its URL as the lines show it (a password as ***)
  // and the way it is (way_name() names it: "image", "patch from v0.1.0").
  std::function<void(std::string_view shown_url, const DownloadWay& way)> downloading;
};

// What a task downloaded: the bytes received over every way it tried, and
// the way whose image it took.
struct DownloadTally {
  std::uint64_t bytes = 0;
  std::optional<DownloadWay> way;
};

// The facility's shared state, shared by the caller and every running task.
struct Updater {
  std::string current_version;
  std::shared_ptr<HttpClient> http_client;
  // A multi-threaded pool's: carries the background tasks, and digests an
  // image beside its download.
  boost::asio::any_io_executor executor;
  UpdateLines lines;
  // Found once, when the updater was made, before any update could rename
  // it (see new_updater).
  UpdateResult<RunningExecutable> executable{UpdateError("the running executable is not known")};
  UpdateHooks hooks;
  // When the image's download must have ended, beside the client's own
  // time-out, and how long it was given, which a time-out names; nullopt:
  // the time-out alone.
  struct NetworkTime {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds length;
  };
  std::optional<NetworkTime> network_time;
  // The login for the image's URL when it carries no password (from a netrc
  // file, say); empty or nullopt: none.
  // A failure stops the download with it.
  std::function<UpdateResult<std::optional<Login>>(const ParsedUrl& url)> login_for;
  // The keys whose signature over the digest the task accepts (public keys,
  // 64 hex digits); new_updater() gives the key built in.
  std::vector<std::string> trusted_keys;
  // The image's length that a signed statement gives: a server that states
  // a longer one, or a body that runs past it, is refused. nullopt: the
  // cap of MAX_UPDATE_BYTES alone.
  std::optional<std::uint64_t> signed_size;
  // How many times a download that breaks off is asked for again from the
  // bytes held; the facility's own updates ask once.
  int max_resumes = 0;
  // The transfers to try before the image, in order (download_ways()
  // without its last way), each once; empty: the image alone.
  std::vector<DownloadWay> transfers;
  // What the task downloaded, written on its strand: read it once the task
  // has ended (`finished`).
  std::shared_ptr<DownloadTally> tally = std::make_shared<DownloadTally>();

  std::mutex attempted_mutex;
  std::set<std::string> attempted_versions;  // guarded by attempted_mutex
};

// Records the running executable: `executable`, when the caller has found
// it already, or else what find_running_executable() finds now. The
// executor's pool must outlive every task the updater starts. Never throws.
[[nodiscard]] std::shared_ptr<Updater> new_updater(
    std::string current_version, std::shared_ptr<HttpClient> http_client,
    boost::asio::any_io_executor executor, UpdateLines lines,
    std::optional<UpdateResult<RunningExecutable>> executable = std::nullopt);

// A client with the 120-second time-out. Making one cannot fail but for
// memory (its TLS context is made, and a failure of it told, by the first
// HTTPS request), so no fallback without a time-out is ever needed.
// Never throws but for memory.
[[nodiscard]] std::shared_ptr<HttpClient> default_http_client();

// Starts a background update when the offered version is newer than the
// running one and was not offered before in this process, after the
// announcement line. Thread-safe. Never throws and never fails: what goes
// wrong afterwards ends the task with its failure line.
void offer_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& metadata);

// Whether the announcement's transport rule and signature are still to be
// checked by the task, or were checked by its caller before the offer
// (check_announcement), which need not be asked again: neither can change.
enum class AnnouncementChecks { kToDo, kDone };

// Prints the announcement line and starts the background task, whose end
// the updater's `finished` reports: what offer_update does once it has
// found the version newer and not offered before, and what a caller that
// judged the announcement itself does (kDone: check_announcement() passed).
// Never throws but for memory.
void start_update_task(const std::shared_ptr<Updater>& updater, const UpdateMetadata& metadata,
                       AnnouncementChecks checks);

// The background task: download, verify, swap, and print the outcome. Never
// throws.
boost::asio::awaitable<void> run_update_task(std::shared_ptr<Updater> updater,
                                             UpdateMetadata metadata,
                                             AnnouncementChecks checks = AnnouncementChecks::kToDo);

// Downloads and verifies the image (transport rule, status, size caps,
// digest, signature; with kDone, the status, caps and digest alone), after
// trying the updater's transfers, each once: a transfer that fails (refused,
// cut, undecodable, rebuilding another image) says why in a line, and the
// next way is taken. On failure nothing is written to disk. The image carries the digest it was
// verified by. Like every HttpClient call, it must run on a strand or a
// single-threaded executor. Never throws.
boost::asio::awaitable<UpdateResult<UpdateImage>> download_update(
    std::shared_ptr<Updater> updater, UpdateMetadata metadata,
    AnnouncementChecks checks = AnnouncementChecks::kToDo);

// Swaps `image` into the place of the executable that the updater recorded,
// keeping the old one as "<name>.old", and reports the success line. Checks
// the digest first; rolls back when the final step fails; skips the swap
// when another update has already replaced the executable. Blocking; swaps
// of all processes that use it are serialised. Never throws.
UpdateResult<void> apply_update(const Updater& updater, std::string_view image,
                                std::string_view expected_digest);

// The same for an image that the download verified: its digest is compared
// as it was computed then, without reading the bytes again.
UpdateResult<void> apply_update(const Updater& updater, const UpdateImage& image,
                                std::string_view expected_digest);

}  // namespace self_update
