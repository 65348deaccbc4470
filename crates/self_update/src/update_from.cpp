#include "self_update/update_from.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <future>

#include "caller_hooks.hpp"
#include "fetch/netrc.hpp"
#include "fetch/time_limit.hpp"
#include "install/binary_swap.hpp"
#include "install/directory_trust.hpp"
#include "self_update/announcement_check.hpp"
#include "self_update/announcement_source.hpp"
#include "self_update/rollback.hpp"
#include "self_update/trust_state.hpp"
#include "self_update/url.hpp"
#include "self_update/version_order.hpp"
#include "transfer/base_image.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

using Clock = std::chrono::steady_clock;

// The netrc login for `url` when it carries no password of its own (or an
// empty one): the machine entry for its host, or, when `use_default`, the
// default entry. A file that others may read speaks for no host: a request
// that would take a login from it fails, saying why, and one that would
// not goes on without it.
UpdateResult<std::optional<Login>> netrc_login(const Netrc& netrc, const ParsedUrl& url,
                                               bool use_default) {
  // An empty password is none, as curl reads it.
  if (!url.password.empty()) {
    return std::optional<Login>();
  }
  std::optional<Login> login = netrc.login_for(url.host, url.user, use_default);
  if (login && !netrc.unsafe.empty()) {
    return UpdateError(
        fmt::format("{}, so its login for {} is not used; make it the owner's alone with chmod 600",
                    netrc.unsafe, url.host));
  }
  return login;
}

// Why `text`, read from `where`, is no announcement, and what came instead
// (a captive portal's page, an empty file), so that the operator sees what
// answered.
UpdateError not_an_announcement(const std::string& where, std::string_view text,
                                const UpdateError& reason) {
  constexpr std::size_t kShownBytes = 60;
  if (text.empty()) {
    return UpdateError(where + ": the announcement is empty");
  }
  std::string shown(text.substr(0, kShownBytes));
  if (text.size() > kShownBytes) {
    shown += "...";
  }
  return UpdateError(where + ": " + reason.message(), UpdateError("it begins: " + shown));
}

// The announcement's statement judged against what the program knows (its
// trust state, or its build's key set), and what that taught recorded
// beside the program when this user may write there. The notes reach
// options.notice.
result_and_text::BasicResult<TrustedAnnouncement, UpdateFailure> judge_trust(
    const UpdateMetadata& metadata, const UpdateOptions& options,
    const UpdateResult<RunningExecutable>& running, const std::function<void()>& waiting) {
  const auto refused = [&](UpdateError error, UpdateFailure::Stage stage,
                           std::optional<StatementFacts> facts = std::nullopt) {
    return UpdateFailure{.stage = stage,
                         .announced_version = metadata.version_available,
                         .error = std::move(error),
                         .statement = std::move(facts)};
  };
  // Without its own file the program cannot tell what it has seen, nor
  // its hold: it would say a held version is available.
  if (!running) {
    return refused(
        UpdateError("Failed to resolve current running executable path", running.error()),
        UpdateFailure::Stage::kRefused);
  }
  const UpdateResult<std::optional<TrustState>> recorded = read_trust_state(running->path);
  if (!recorded) {
    return refused(recorded.error(), UpdateFailure::Stage::kRefused);
  }
  auto judged = judge_announcement(metadata, starting_trust(*recorded, options.keys),
                                   options.clock(), options.allow_expired);
  if (options.notice) {
    for (const std::string& note : judged ? judged->notes : judged.error().notes) {
      (void)call_hook(options.notice, std::string_view(note));
    }
  }
  if (!judged) {
    TrustRefusal refusal = judged.error();
    return refused(
        std::move(refusal.error),
        refusal.expired ? UpdateFailure::Stage::kExpired : UpdateFailure::Stage::kRefused,
        std::move(refusal.facts));
  }
  // A user who may not write beside the program verifies without recording,
  // and so does one in a directory where another user could replace the
  // record (no update is installed there).
  const std::filesystem::path directory = running->path.parent_path();
  if ((!*recorded || **recorded != judged->state) &&
      ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
      check_directory_trust(directory, owner_of(running->path))) {
    if (auto written = record_trust_state(*running, judged->state, guarded_notice(waiting));
        !written) {
      return refused(written.error(), UpdateFailure::Stage::kRefused, judged->facts);
    }
  }
  return std::move(*judged);
}

using OutcomeResult = result_and_text::BasicResult<UpdateOutcome, UpdateFailure>;
using OutcomePromise = std::promise<OutcomeResult>;

// Runs on a strand of the pool: reads the announcement, judges it and
// offers it. `outcome` is fulfilled here when the announcement goes no
// further, and otherwise by the task's end.
boost::asio::awaitable<void> read_and_offer(std::string location, UpdateOptions options,
                                            UpdateLines lines, std::shared_ptr<Netrc> netrc,
                                            UpdateResult<RunningExecutable> running,
                                            std::shared_ptr<OutcomePromise> outcome) {
  // The default entry serves the announcement's own host: the download URL
  // is not signed, so it never draws on it.
  const Clock::time_point started = Clock::now();
  // Named, not a temporary of the co_await's expression: GCC 12 destroys
  // such a temporary twice.
  LoginLookup announcement_login = [netrc](const ParsedUrl& url) {
    return netrc_login(*netrc, url, true);
  };
  // The announcement has its own time, within the update's network time.
  const bool own_time = options.announcement_time <= options.network_time;
  const std::chrono::milliseconds announcement_time =
      own_time ? options.announcement_time : options.network_time;
  const Clock::time_point announcement_deadline = started + announcement_time;
  UpdateResult<std::string> text = co_await read_announcement(
      options.http_client, location, std::move(announcement_login), announcement_deadline);
  if (!text) {
    outcome->set_value(UpdateFailure{
        .error = timed_out_by(
            text.error(),
            (own_time ? "the announcement's time limit of " : "the update's network time of ") +
                shown_limit(announcement_time),
            announcement_deadline)});
    co_return;
  }
  UpdateResult<UpdateMetadata> metadata = parse_update_metadata(*text);
  if (!metadata) {
    outcome->set_value(
        UpdateFailure{.error = not_an_announcement(shown_url(location), *text, metadata.error())});
    co_return;
  }
  // Empty when the program cannot be found: then no hold can be read, and
  // the swap says why.
  const std::filesystem::path program = running ? running->path : std::filesystem::path();
  std::optional<TrustedAnnouncement> trusted;
  if (options.mode != UpdateMode::kOffer) {
    result_and_text::BasicResult<TrustedAnnouncement, UpdateFailure> judged =
        judge_trust(*metadata, options, running, options.hooks.waiting);
    if (!judged) {
      outcome->set_value(judged.error());
      co_return;
    }
    trusted = std::move(*judged);
  }
  const std::optional<StatementFacts> facts =
      trusted ? std::optional(trusted->facts) : std::nullopt;
  // Release notes reach the caller only as a link that may be followed;
  // an announcement that would be installed is refused for any other.
  const std::optional<std::string> notes_url =
      metadata->notes_url && is_allowed_notes_url(*metadata->notes_url) ? metadata->notes_url
                                                                        : std::nullopt;
  const auto ends_with = [&](UpdateOutcome::Kind kind,
                             std::optional<DownloadWay> way = std::nullopt) {
    outcome->set_value(UpdateOutcome{.kind = kind,
                                     .announced_version = metadata->version_available,
                                     .mandatory = metadata->mandatory,
                                     .notes_url = notes_url,
                                     .statement = facts,
                                     .way = std::move(way)});
  };
  const auto refused = [&](UpdateError error) {
    outcome->set_value(UpdateFailure{.stage = UpdateFailure::Stage::kRefused,
                                     .announced_version = metadata->version_available,
                                     .error = std::move(error),
                                     .statement = facts});
  };
  if (!is_newer_version(options.current_version, metadata->version_available)) {
    ends_with(UpdateOutcome::Kind::kUpToDate);
    co_return;
  }
  if (options.mode != UpdateMode::kOffer) {
    // The trust judgement above refused a program that cannot find its own
    // file, which could tell neither its record nor its hold.
    UpdateResult<std::optional<std::string>> held =
        held_back_from(program, metadata->version_available);
    if (!held) {
      refused(held.error());
      co_return;
    }
    if (*held) {
      outcome->set_value(UpdateOutcome{.kind = UpdateOutcome::Kind::kHeld,
                                       .announced_version = metadata->version_available,
                                       .mandatory = metadata->mandatory,
                                       .notes_url = notes_url,
                                       .held_from = std::move(**held),
                                       .statement = facts});
      co_return;
    }
    UpdateResult<void> judged = check_announcement(*metadata, trusted->state.keys.keys);
    if (judged && options.mode == UpdateMode::kCheckThenOffer) {
      judged = check_swap_possible(running);
    }
    // A check says as well that no update could be installed safely here.
    if (judged && options.mode == UpdateMode::kCheckOnly) {
      judged = check_directory_trust(running->path.parent_path(), owner_of(running->path));
    }
    if (!judged) {
      refused(judged.error());
      co_return;
    }
  }
  // The ways to try, smallest first: read from the running program's file,
  // since a patch applies to those bytes alone.
  std::vector<DownloadWay> ways;
  if (trusted) {
    UpdateResult<std::string> running_sha256 = base_sha256_hex(program, MAX_UPDATE_BYTES);
    ways = download_ways(*metadata, trusted->statement.size,
                         running_sha256 ? std::optional(std::move(*running_sha256)) : std::nullopt);
  }
  if (options.mode == UpdateMode::kCheckOnly) {
    ends_with(UpdateOutcome::Kind::kAvailable,
              ways.empty() ? std::nullopt : std::optional(ways.front()));
    co_return;
  }
  auto tally = std::make_shared<DownloadTally>();
  lines.finished = [outcome, announced = metadata->version_available,
                    mandatory = metadata->mandatory, notes_url, program, facts, tally,
                    chained = std::move(lines.finished)](const UpdateResult<void>& ended) {
    // Whatever the caller's own hook does, the outcome is set.
    if (chained) {
      (void)call_hook(chained, ended);
    }
    if (ended && !program.empty()) {
      end_update_hold(program);
    }
    if (ended) {
      outcome->set_value(UpdateOutcome{.kind = UpdateOutcome::Kind::kReplaced,
                                       .announced_version = announced,
                                       .mandatory = mandatory,
                                       .notes_url = notes_url,
                                       .program = program,
                                       .statement = facts,
                                       .way = tally->way,
                                       .downloaded_bytes = tally->bytes});
    } else {
      outcome->set_value(UpdateFailure{.stage = UpdateFailure::Stage::kFailed,
                                       .announced_version = announced,
                                       .error = ended.error(),
                                       .statement = facts});
    }
  };
  const auto updater =
      new_updater(std::move(options.current_version), std::move(options.http_client),
                  options.executor, std::move(lines), std::move(running));
  updater->network_time =
      Updater::NetworkTime{started + options.network_time, options.network_time};
  updater->tally = tally;
  if (options.mode != UpdateMode::kOffer) {
    updater->max_resumes = kMaxResumes;
  }
  if (!ways.empty()) {
    ways.pop_back();  // the image, which the task takes last in any case
    updater->transfers = std::move(ways);
  }
  updater->hooks = std::move(options.hooks);
  if (options.mode != UpdateMode::kOffer && !program.empty()) {
    // Looked at again under the swap's lock: a rollback made while the
    // image downloaded must not be undone by this update.
    updater->hooks.check_staged = [chained = std::move(updater->hooks.check_staged), program,
                                   announced = metadata->version_available](
                                      int staged,
                                      const std::filesystem::path& name) -> UpdateResult<void> {
      const UpdateResult<std::optional<std::string>> held = held_back_from(program, announced);
      if (!held) {
        return held.error();
      }
      if (*held) {
        return UpdateError(fmt::format(
            "Binary swap refused: a rollback from v{} was made meanwhile, and holds", **held));
      }
      return chained ? chained(staged, name) : UpdateResult<void>();
    };
  }
  updater->login_for = [netrc](const ParsedUrl& url) { return netrc_login(*netrc, url, false); };
  if (trusted) {
    updater->trusted_keys = trusted->state.keys.keys;
    updater->signed_size = trusted->statement.size;
  }
  // Newer it is (asked above), and a new updater has offered nothing yet.
  start_update_task(
      updater, *metadata,
      options.mode == UpdateMode::kOffer ? AnnouncementChecks::kToDo : AnnouncementChecks::kDone);
}

}  // namespace

result_and_text::BasicResult<UpdateOutcome, UpdateFailure> update_from(std::string_view location,
                                                                       const UpdateOptions& options,
                                                                       UpdateLines lines) {
  UpdateResult<Netrc> netrc = read_netrc();
  if (!netrc) {
    return UpdateFailure{.error = netrc.error()};
  }
  auto outcome = std::make_shared<OutcomePromise>();
  auto ended = outcome->get_future();
  boost::asio::co_spawn(boost::asio::make_strand(options.executor),
                        read_and_offer(std::string(location), options, std::move(lines),
                                       std::make_shared<Netrc>(std::move(*netrc)),
                                       find_running_executable(), outcome),
                        [outcome](const std::exception_ptr& thrown) {
                          // Only an allocation can fail there, before the
                          // outcome was set.
                          if (thrown) {
                            outcome->set_value(UpdateFailure{.error = out_of_memory()});
                          }
                        });
  return ended.get();
}

}  // namespace self_update
