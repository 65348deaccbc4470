// Where an update announcement comes from (a server or a file, both read
// with the same bound, a server with the same client and transport rule as
// the program image), and the one blocking entry point that takes an
// announcement to its outcome. Nothing here throws.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/announcement_trust.hpp"
#include "self_update/download_way.hpp"
#include "self_update/http_client.hpp"
#include "self_update/key_set.hpp"
#include "self_update/update_error.hpp"
#include "self_update/updater.hpp"

namespace self_update {

// What an update from an announcement came to.
struct UpdateOutcome {
  enum class Kind {
    kUpToDate,   // the announced version is not newer: nothing was downloaded
    kHeld,       // newer, but not newer than the version a rollback left
    kAvailable,  // newer and checked, and only a check was asked for
    kReplaced,   // the new program is in place
  };
  Kind kind = Kind::kUpToDate;
  std::string announced_version;
  bool mandatory = false;                // what the announcement says
  std::optional<std::string> notes_url;  // the release notes that it names
  std::string held_from;                 // kHeld: the version that the rollback went back from
  std::filesystem::path program;         // kReplaced: where the new program is
  // What the signed statement says, when the announcement was judged.
  std::optional<StatementFacts> statement;
  // kAvailable: the way that an update would try first; kReplaced: the way
  // whose image it took (see download_ways()).
  std::optional<DownloadWay> way;
  // kReplaced: the bytes received over every way it tried.
  std::uint64_t downloaded_bytes = 0;
};

// Why an update from an announcement did not come to an outcome.
struct UpdateFailure {
  enum class Stage {
    // There is none to judge: it cannot be read, or is not one, or memory
    // ran out before it was judged.
    kNoAnnouncement,
    kRefused,  // refused before the offer; the facility's lines said nothing
    kExpired,  // refused as kRefused is, for its signed statement's expiry alone
    kFailed,   // the task ended with its failure line
  };
  Stage stage = Stage::kNoAnnouncement;
  std::string announced_version;  // empty for kNoAnnouncement
  UpdateError error;
  // What the signed statement says, when it could be read.
  std::optional<StatementFacts> statement;
};

// How far update_from goes with an announcement that names a newer version.
enum class UpdateMode {
  // Offers it to the facility as it stands, whose task judges it.
  kOffer,
  // Judges it first, as a person's update wants: its signed statement
  // (judge_announcement(), whatever the version), the hold of a rollback,
  // check_announcement() and check_swap_possible() before the offer, so that
  // what can be refused is refused before any byte of the image is asked
  // for. The statement's serial and the adopted key set are recorded
  // beside the program when this user may write there. The statement's
  // transfers are tried before the image (see download_ways(): a patch
  // applies when its base is the running program's file), and a download
  // that breaks off is resumed up to kMaxResumes times.
  kCheckThenOffer,
  // Judges it as kCheckThenOffer does, but for this machine's directory,
  // and stops there: nothing is downloaded.
  kCheckOnly,
};

// How many times a person's update asks again for the rest of a download
// that broke off.
inline constexpr int kMaxResumes = 3;

// What update_from works with.
struct UpdateOptions {
  std::string current_version;
  // Reads the announcement and downloads the image.
  std::shared_ptr<HttpClient> http_client;
  // A multi-threaded pool's executor (async_runtime::Runtime::executor()):
  // carries the announcement's request and the update task.
  boost::asio::any_io_executor executor;
  // The updater's hooks.
  UpdateHooks hooks;
  UpdateMode mode = UpdateMode::kOffer;
  // How long the announcement and the image may take together, and the
  // announcement alone, from the call on; the client's time-out bounds each
  // request as well.
  std::chrono::milliseconds network_time = kUpdateNetworkTime;
  std::chrono::milliseconds announcement_time = kAnnouncementTime;
  // What a mode other than kOffer trusts: the build's key set, the clock
  // that expiry is judged by, and whether an expired statement may pass.
  KeySet keys = built_in_key_set();
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
  bool allow_expired = false;
  // Told each line of what the judgement adopted, refused or let through
  // (key documents, an expiry): lines of update_from's own, not the
  // facility's. Must not throw; empty: dropped.
  std::function<void(std::string_view line)> notice;
};

// The whole update from the announcement at `location`, a URL or a file
// path: reads it (a URL keeps the transport rule at every hop, the client's
// time-out bounds the request, a status outside 200 to 299 fails, and a body
// larger than kMaxAnnouncementBytes fails, before it is read when the
// server states its length), parses it, offers it to a new updater and
// waits for the task that the offer starts. The facility's lines go to
// `lines` as offer_update makes them; `lines.finished`, when given, is
// called before this returns.
//
// Credentials for a URL without a password of its own come from the netrc
// file (see read_netrc): the machine entry of its host, and for the
// announcement's own host only, the default entry.
//
// `options.mode` says how far it goes. A kReplaced outcome ends the hold of
// a rollback.
//
// Fails with kNoAnnouncement when the netrc file cannot be used, the
// announcement cannot be read, or is not one ("<location>: <the reader's
// reason>"); with kRefused when the checks before the offer refuse it (the
// facility's lines then say nothing), the trust state among them; with
// kExpired when only the statement's expiry does; with kFailed when the task ends with
// its failure line. Blocks the calling thread, which must not be a worker of
// `options.executor`. Never throws.
[[nodiscard]] result_and_text::BasicResult<UpdateOutcome, UpdateFailure> update_from(
    std::string_view location, const UpdateOptions& options, UpdateLines lines);

}  // namespace self_update
