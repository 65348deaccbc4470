/*
 * Turns a set of release options into a signed update announcement, refusing early whatever the
 * updating program would itself refuse. Data runs one way: the options are checked first, then the
 * key and image are read, then serial and lifetime are settled, and the digest, transfers and
 * statement are built from them. The helpers above `announce` return a `Stop` on refusal and fill
 * an out-parameter on success, so each step ends the run through `say`. Order matters: the key
 * chain is read before the previous announcement, whose signature may be by one of the chain's
 * keys, and the transfers are made before the statement that lists them is signed.
 */
#include "announce.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <limits>
#include <vector>

#include "key_chain_file.hpp"
#include "make_transfers.hpp"
#include "result_and_text/text.hpp"
#include "self_update/announcement_check.hpp"
#include "self_update/announcement_trust.hpp"
#include "self_update/key_set.hpp"
#include "self_update/program_identity.hpp"
#include "self_update/signature.hpp"
#include "self_update/statement.hpp"
#include "self_update/transport_rule.hpp"
#include "self_update/update_metadata.hpp"
#include "self_update/url.hpp"
#include "self_update/version_order.hpp"
#include "verify/line_text.hpp"

namespace update_sign {
namespace {

// Dot-separated decimal numbers after an optional "v", each of 64 bits at
// most: what the updater's comparison reads whole. It drops any other
// piece, so "0.2.0-rc.1" would order as 0.2.1, "banana" as 0 and
// "0.2.99999999999999999999999" as 0.2. Returns why not, or nothing.
std::optional<std::string> version_refusal(std::string_view version) {
  // Built up front from the whole text, because the loop below eats away at its own view of it.
  const std::string not_decimal = fmt::format(
      "the version {} is not decimal numbers separated by dots (with an optional leading v), the "
      "only versions the updater orders as meant",
      version);
  std::string_view rest = version;
  if (rest.starts_with('v')) {
    rest.remove_prefix(1);
  }
  std::vector<std::string_view> pieces;
  // Cuts one piece per round: "v0.2.0" gives "0", "2" and "0". Without a further dot, `substr`
  // takes the whole remainder and the loop ends. An empty text, a doubled dot or a trailing one
  // ("1.") leaves an empty piece and is refused.
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
      return not_decimal;
    }
    pieces.push_back(piece);
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  // A second pass over pieces now known to be digits, so a failed parse is taken as a number
  // beyond 64 bits. It runs on after the first such piece, since the message shows all that is
  // left: "0.99999999999999999999999.2" is reported as read 0.2.
  std::vector<std::uint64_t> read;
  std::optional<std::string_view> too_large;
  for (const std::string_view piece : pieces) {
    if (const auto number = result_and_text::parse_unsigned_decimal(piece)) {
      read.push_back(*number);
    } else if (!too_large) {
      too_large = piece;
    }
  }
  if (too_large) {
    return fmt::format("version piece {} does not fit in 64 bits: the program would read {}",
                       *too_large, fmt::join(read, "."));
  }
  return std::nullopt;
}

// A length of time as "30d", "12h", "90m" or "3600s", in seconds.
std::optional<std::uint64_t> duration_seconds(std::string_view text) {
  constexpr std::uint64_t kMinute = 60;
  constexpr std::uint64_t kHour = 60 * kMinute;
  constexpr std::uint64_t kDay = 24 * kHour;
  // One digit and a unit are the least that can pass. Refusing a leading zero rules out "030d" and
  // also any length of zero, so a result is at least one second.
  if (text.size() < 2 || text.front() == '0') {
    return std::nullopt;
  }
  const char unit = text.back();
  // A scale of 0 marks an unknown unit and is refused below.
  const std::uint64_t scale = unit == 'd'   ? kDay
                              : unit == 'h' ? kHour
                              : unit == 'm' ? kMinute
                              : unit == 's' ? 1
                                            : 0;
  const std::optional<std::uint64_t> count =
      result_and_text::parse_unsigned_decimal(text.substr(0, text.size() - 1));
  // The test for scale 0 must come before the division, which would otherwise divide by zero. The
  // division bounds the count so that the product cannot wrap: "90m" gives 90 * 60 = 5400, while a
  // count of days above the maximum / 86400 is refused.
  if (scale == 0 || !count || text[0] == '+' ||
      *count > std::numeric_limits<std::uint64_t>::max() / scale) {
    return std::nullopt;
  }
  return *count * scale;
}

// The serial that follows the statement of the announcement at `path`,
// whose signature must verify with one of `keys` (the signing key and the
// key chain's): a changed serial there would be carried on.
std::optional<Stop> serial_after(const std::string& path, const std::vector<std::string>& keys,
                                 std::uint64_t& serial) {
  std::string text;
  if (auto failed = read_text(path, "previous announcement", text)) {
    return failed;
  }
  // Two ways to fail are folded into one result: the announcement does not parse, or it parses but
  // has no usable statement. The message below therefore takes the error of whichever step failed.
  const auto previous = self_update::parse_update_metadata(text);
  const auto statement = previous && previous->statement
                             ? self_update::parse_statement(*previous->statement)
                             : self_update::UpdateResult<self_update::Statement>(
                                   self_update::UpdateError("it carries no statement"));
  if (!statement) {
    return Stop{
        SignStatus::kRefused,
        fmt::format("the previous announcement {} gives no serial to follow ({}); give "
                    "--serial instead",
                    path, previous ? statement.error().message() : previous.error().message())};
  }
  // The signature is tried with a key whose id equals the announced one. Reading `previous` here
  // is sound because a parsed statement implies a parsed announcement. A missing id or signature
  // becomes an empty text instead of an access to an empty optional.
  const bool verified = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return self_update::key_id(key) == previous->statement_key_id.value_or("") &&
           self_update::verify_update_signature(key, *previous->statement,
                                                previous->statement_signature_hex.value_or(""));
  });
  if (!verified) {
    return Stop{SignStatus::kRefused,
                fmt::format("the statement of the previous announcement {} is not signed by the "
                            "signing key or a key of the key chain, so its serial is not taken "
                            "on; give --serial instead",
                            path)};
  }
  // Adding one to the maximum would wrap to 0 and put the new statement before all earlier ones.
  if (statement->serial == std::numeric_limits<std::uint64_t>::max()) {
    return Stop{SignStatus::kRefused,
                fmt::format("the previous announcement {} has the largest serial", path)};
  }
  // A previous serial of 41 gives 42.
  serial = statement->serial + 1;
  return std::nullopt;
}

// The key chain's documents as the announcement carries them, checked to
// lead to a key set that holds the signing key.
std::optional<Stop> read_chain(const std::string& path, const KeyPair& keys,
                               boost::json::value& member, std::vector<std::string>& named) {
  std::vector<self_update::SignedKeyDocument> chain;
  self_update::KeySet newest;
  if (auto refused = read_chain_file(path, chain)) {
    return refused;
  }
  if (auto refused = check_chain(path, chain, newest)) {
    return refused;
  }
  // A chain may be valid in itself and still not help: programs that have followed it to its
  // newest set accept that set's keys, so the signer must be among them.
  const std::string signer = keys.public_hex();
  if (!self_update::holds_key(newest, signer)) {
    return Stop{SignStatus::kRefused,
                fmt::format("the signing key {} is not in the newest key set of the chain "
                            "(version {}: {}), so the programs that follow it would refuse "
                            "this announcement",
                            self_update::key_id(signer), newest.version,
                            self_update::key_ids(newest.keys))};
  }
  member = chain_json(chain);
  // Collects the keys of the older documents as well as the newest. A previous announcement may
  // have been signed before a key change, and `serial_after` must still find its key. Duplicates
  // do no harm, as the search stops at the first match.
  for (const self_update::SignedKeyDocument& document : chain) {
    if (const auto set = self_update::parse_key_document(document.document)) {
      named.insert(named.end(), set->keys.begin(), set->keys.end());
    }
  }
  return std::nullopt;
}

// A number given on the command line as the program reads one: decimal
// digits, no leading zero, within 64 bits.
std::optional<Stop> decimal_option(const std::optional<std::string>& text, std::string_view name,
                                   std::optional<std::uint64_t>& number) {
  // An option that was not given is no error: `number` stays empty and the caller picks the
  // default.
  if (!text) {
    return std::nullopt;
  }
  const auto read = self_update::decimal_field(*text, name, "the command line");
  if (!read) {
    return Stop{SignStatus::kRefused,
                fmt::format("{} {} is not a decimal number of 64 bits", name, *text)};
  }
  number = *read;
  return std::nullopt;
}

}  // namespace

// Takes the options by value because the leading "v" is cut from its own copy. Checks that need no
// file come first, and the announcement is written last, so a refusal on the way leaves no new
// announcement behind.
SignStatus announce(AnnounceOptions options) {
  if (const std::optional<std::string> refusal = version_refusal(options.version)) {
    return say({SignStatus::kRefused, *refusal});
  }
  // The program writes "v" before every version it shows.
  if (options.version.starts_with('v')) {
    options.version.erase(0, 1);
  }
  if (options.notes_url && !self_update::is_allowed_notes_url(*options.notes_url)) {
    return say({SignStatus::kRefused,
                fmt::format("the notes URL {} is not an https:// URL without a user or password",
                            self_update::shown_url(*options.notes_url))});
  }
  const auto parsed = self_update::parse_url(options.url);
  if (!parsed) {
    return say({SignStatus::kRefused, fmt::format("the URL {} is not an absolute URL with a host",
                                                  self_update::shown_url(options.url))});
  }
  // Tested ahead of the transport rule so that a user or password in the URL gets a message that
  // names the real cause.
  if (parsed->has_userinfo) {
    return say({SignStatus::kRefused,
                fmt::format("the URL {} names a user or password, which the public announcement "
                            "would show to everyone",
                            self_update::shown_url(options.url))});
  }
  if (!self_update::is_allowed_download_url(options.url)) {
    return say({SignStatus::kRefused,
                fmt::format("the URL {} would be refused: updates are downloaded over https://, "
                            "or plain http:// from 127.0.0.1 or localhost only",
                            options.url)});
  }
  // libsodium returns 1 when it was already started, so only a negative result is a failure.
  if (sodium_init() < 0) {
    return say({SignStatus::kFileError, "libsodium cannot start"});
  }
  // What the run reads: no output may take the place of any of it.
  std::vector<std::pair<std::string_view, std::string>> inputs = {
      {"key", options.key_path},
      {"image", options.image_path},
      {"key chain", options.key_chain.value_or("")},
      {"previous announcement", options.previous.value_or("")}};
  for (const std::string& base : options.patch_from) {
    inputs.emplace_back("earlier image", base);
  }
  // Done before the key and the image are read, so a bad output path costs no work.
  if (options.output) {
    if (const auto refused = check_output(*options.output, inputs)) {
      return say(*refused);
    }
  }
  KeyPair keys;
  if (const auto refused = read_key(options.key_path, keys)) {
    return say(*refused);
  }
  std::string image;
  if (const auto refused = read_image(options.image_path, image)) {
    return say(*refused);
  }
  // The updater installs an image only when it says it is the announced
  // version; an announcement that could never be installed is refused here.
  // An image that is no readable ELF file says no more than one without
  // the note.
  const auto read = self_update::read_program_identity(image);
  const std::optional<self_update::ProgramIdentity> identity = read ? *read : std::nullopt;
  if (!identity) {
    return say({SignStatus::kRefused,
                fmt::format("the image {} does not say which program it is (it has no identity "
                            "note)",
                            options.image_path)});
  }
  // `options.version` has lost its "v" by now, and this same text goes into the announcement and
  // the statement.
  if (!self_update::is_standalone_build(*identity) ||
      !self_update::is_same_version(identity->version, options.version)) {
    return say(
        {SignStatus::kRefused,
         fmt::format("the image {} is {} {} ({}), not {} {} ({}): the program would refuse "
                     "to install it",
                     options.image_path, identity->program, identity->version, identity->flavour,
                     self_update::kProgramName, options.version, self_update::kStandaloneFlavour)});
  }

  std::optional<std::uint64_t> given_serial;
  std::optional<std::uint64_t> given_issue;
  // Both options are parsed while the list is built, before the loop looks at either. If both are
  // wrong, the one for --serial is reported.
  for (const auto& refused : {decimal_option(options.serial, "--serial", given_serial),
                              decimal_option(options.issued, "--issued", given_issue)}) {
    if (refused) {
      return say(*refused);
    }
  }
  boost::json::value chain;
  // Starts with the signing key, so a previous announcement can be verified even without a key
  // chain; `read_chain` appends to it.
  std::vector<std::string> chain_keys = {keys.public_hex()};
  if (options.key_chain) {
    if (const auto refused = read_chain(*options.key_chain, keys, chain, chain_keys)) {
      return say(*refused);
    }
  }
  // Holds the given serial, or 0, until a previous announcement is named; `serial_after` then
  // overwrites it.
  std::uint64_t serial = given_serial.value_or(0);
  if (options.previous) {
    if (const auto refused = serial_after(*options.previous, chain_keys, serial)) {
      return say(*refused);
    }
  }
  const std::optional<std::uint64_t> lasts = duration_seconds(options.expires);
  if (!lasts) {
    return say({SignStatus::kRefused,
                fmt::format("--expires {} is no length of time (a number and d, h, m or s: 30d)",
                            options.expires)});
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const auto clock = static_cast<std::uint64_t>(now.count());
  const std::uint64_t issued = given_issue.value_or(clock);
  // Compares by subtraction, since the sum itself could wrap. Past this point `issued + *lasts`
  // can be computed.
  if (issued > std::numeric_limits<std::uint64_t>::max() - *lasts) {
    return say({SignStatus::kRefused, "--issued and --expires end past the largest time"});
  }
  // What every program would refuse as expired or not yet issued.
  const auto tolerance = static_cast<std::uint64_t>(self_update::kClockTolerance.count());
  // This and the next check matter when --issued is given; otherwise `issued` is the clock itself
  // and the length is at least a second. A statement issued ten days ago with 7d ended three days
  // ago and is refused, while one that ended within the tolerance passes.
  if (issued + *lasts + tolerance < clock) {
    return say({SignStatus::kRefused,
                fmt::format("the statement would expire at {}, before now: programs would "
                            "refuse it",
                            self_update::shown_time(issued + *lasts))});
  }
  if (issued > clock + tolerance) {
    return say({SignStatus::kRefused,
                fmt::format("the statement would be issued at {}, more than an hour from now: "
                            "programs would refuse it until then",
                            self_update::shown_time(issued))});
  }

  // The signature covers the digest's text, exactly as announced.
  std::array<unsigned char, crypto_hash_sha256_BYTES> image_digest{};
  crypto_hash_sha256(image_digest.data(), reinterpret_cast<const unsigned char*>(image.data()),
                     image.size());
  // The hexadecimal text, 64 characters, is used from here on: it is what gets signed, announced
  // and put in the statement, so the three cannot differ.
  const std::string digest = result_and_text::lower_hex(image_digest);
  self_update::Statement statement{.program = std::string(self_update::kProgramName),
                                   .flavour = std::string(self_update::kStandaloneFlavour),
                                   .version = options.version,
                                   .sha256 = digest,
                                   .size = image.size(),
                                   .serial = serial,
                                   .issued = issued,
                                   .expires = issued + *lasts,
                                   .notes_url = options.notes_url};
  std::vector<MadeTransfer> transfers;
  if (options.transfer_directory) {
    // The transfer files must not replace an input, nor the announcement, whose path is not among
    // the inputs and is added here.
    std::vector<std::pair<std::string_view, std::string>> kept = inputs;
    kept.emplace_back("announcement", options.output.value_or(""));
    const TransferOptions made{.inputs = std::move(kept),
                               .directory = *options.transfer_directory,
                               .patch_from = options.patch_from,
                               .level = options.level};
    if (auto refused = make_transfers(image, options.url, made, transfers)) {
      return say(*refused);
    }
  }
  // Has to happen before the statement is turned into text, or the signature would not cover the
  // transfers.
  for (const MadeTransfer& transfer : transfers) {
    statement.transfers.push_back(transfer.line);
  }
  // Made once and kept, because the announced text and the signed text must be the same bytes;
  // formatting it again after a change to `statement` would break the signature.
  const std::string statement_text = self_update::statement_text(statement);
  boost::json::object announcement = {
      {"version_available", options.version}, {"download_url", options.url},    {"sha256", digest},
      {"signature_hex", keys.sign(digest)},   {"mandatory", options.mandatory},
  };
  if (options.notes_url) {
    announcement["notes_url"] = *options.notes_url;
  }
  announcement["statement"] = statement_text;
  announcement["statement_signature_hex"] = keys.sign(statement_text);
  announcement["statement_key_id"] = self_update::key_id(keys.public_hex());
  // The same condition that filled `chain`, which is otherwise null and stays out of the
  // announcement. It is moved from here and must not be used afterwards.
  if (options.key_chain) {
    announcement["key_documents"] = std::move(chain);
  }
  if (!transfers.empty()) {
    boost::json::array listed;
    // Size, digest and encoding come from the very lines the signed statement lists, in the same
    // order. `from_sha256` is left out when a line names no image to start from.
    for (const MadeTransfer& transfer : transfers) {
      boost::json::object entry = {{"encoding", transfer.line.encoding}};
      if (transfer.line.from_sha256) {
        entry["from_sha256"] = *transfer.line.from_sha256;
      }
      entry["url"] = transfer.url;
      entry["size"] = transfer.line.size;
      entry["sha256"] = transfer.line.sha256;
      listed.push_back(std::move(entry));
    }
    announcement["transfers"] = std::move(listed);
  }
  if (const auto failed = write_output(options.output, "announcement",
                                       boost::json::serialize(announcement) + "\n")) {
    return say(*failed);
  }
  // These lines go to standard error, so that they do not mix with anything sent to standard
  // output, and follow the write, so they are shown only once it has succeeded.
  write_line(STDERR_FILENO, "corvantis-update-sign: verifying key " + keys.public_hex());
  write_line(STDERR_FILENO,
             fmt::format("corvantis-update-sign: statement serial {}, issued at {}, expires at {}, "
                         "signed by key {}",
                         serial, self_update::shown_time(issued),
                         self_update::shown_time(statement.expires),
                         self_update::key_id(keys.public_hex())));
  for (const MadeTransfer& transfer : transfers) {
    // An empty base version marks the compressed image; otherwise the transfer is a patch from
    // that version. A 30 MB transfer for a 120 MB image shows 25.0 %, and the lower bound of 1
    // keeps an empty image from dividing by zero.
    write_line(STDERR_FILENO,
               fmt::format("corvantis-update-sign: {}: {} bytes, {:.1f} % of the image's {}, "
                           "written to {}",
                           transfer.base_version.empty() ? std::string("compressed image")
                                                         : "patch from v" + transfer.base_version,
                           transfer.line.size,
                           100.0 * static_cast<double>(transfer.line.size) /
                               static_cast<double>(std::max<std::size_t>(image.size(), 1)),
                           image.size(), transfer.file));
  }
  return SignStatus::kWritten;
}

}  // namespace update_sign
