// What `update` believes, end to end: announcements signed by the signing
// tool or by hand with the test builds' three keys, served over HTTPS to a
// copy of this version's program, for each way an old, stale, forged or
// foreign announcement or key document could reach it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "process.hpp"
#include "self_update/announcement_trust.hpp"
#include "statement_fixture.hpp"
#include "test_server.hpp"
#include "update_fixture.hpp"

namespace {

using namespace update_fixture;  // NOLINT(google-build-using-namespace): the fixture's words
using self_update_test::kFourthPublicKey;
using self_update_test::kFourthSecretSeed;
using self_update_test::kSecondPublicKey;
using self_update_test::kSecondSecretSeed;
using self_update_test::kTestPublicKey;
using self_update_test::kTestSecretSeed;
using self_update_test::kThirdPublicKey;
using self_update_test::kThirdSecretSeed;
using self_update_test::StatementFields;

// The refusals that name another version or begin otherwise, such as the expired announcement's,
// are written out in their tests. Being a string_view, it has to be turned into a std::string
// before + can join it to one; fmt::format takes it as it is.
constexpr std::string_view kRefused = "[OTA UPDATER] Update v0.2.0 refused before download: ";

// The key document of `version`, `threshold` and `keys`, as a chain file
// holds it, signed with each of `seeds`.
boost::json::object key_document(std::uint64_t version, std::uint64_t threshold,
                                 const std::vector<const char*>& keys,
                                 const std::vector<std::pair<const char*, const char*>>& signers) {
  // The signatures cover these exact bytes, so the text is finished, with the keys in the order
  // given and a newline after each, before the first signature is made. Adding a line after the
  // signing loop would spoil them all.
  std::string text =
      fmt::format("corvantis-hosting keys 1\nversion {}\nthreshold {}\n", version, threshold);
  for (const char* key : keys) {
    text += fmt::format("key {}\n", key);
  }
  boost::json::array signatures;
  // The signers are taken as given: nobody checks that they are among `keys`, that they reach the
  // threshold or that they differ. Tests rely on this to build documents with too few signatures
  // or the same one twice. The key_id is the first 16 characters of the public key's hexadecimal
  // text, so the first key signs as d75a980182b10ab7.
  for (const auto& [seed, key] : signers) {
    signatures.push_back(
        boost::json::object{{"key_id", std::string(key).substr(0, 16)},
                            {"signature_hex", self_update_test::sign(text, seed)}});
  }
  return {{"document", text}, {"signatures", std::move(signatures)}};
}

// `announcement` with `chain` as its key documents.
std::string with_chain(const std::string& announcement, const boost::json::array& chain) {
  // Only the key documents are replaced or added; the statement and its signature stay as they
  // were made. That lets a test put an already signed announcement in front of a chain it was not
  // published with, as the replay after the rotation does.
  boost::json::object object = boost::json::parse(announcement).as_object();
  object["key_documents"] = chain;
  return boost::json::serialize(object);
}

// The version 1 document of the test builds' set, signed by all three.
boost::json::object first_document() {
  // Version, threshold, keys and their order match what the trust state holds after a run without
  // any chain: version 1, threshold 2 and these three keys.
  return key_document(1, 2, {kTestPublicKey, kSecondPublicKey, kThirdPublicKey},
                      {{kTestSecretSeed, kTestPublicKey},
                       {kSecondSecretSeed, kSecondPublicKey},
                       {kThirdSecretSeed, kThirdPublicKey}});
}

// The rotation that drops the first key and adds the fourth, signed by the
// second and third keys and by the fourth.
boost::json::object rotation() {
  // Two signatures come from keys of version 1, which just meets its threshold of 2. The fourth
  // key's signature does not count towards that, since version 1 does not list it; it is there
  // because the document adds that key.
  return key_document(2, 2, {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                      {{kSecondSecretSeed, kSecondPublicKey},
                       {kThirdSecretSeed, kThirdPublicKey},
                       {kFourthSecretSeed, kFourthPublicKey}});
}

// A test gets its announcement from signed_with or hand_made, hands it to update_from, which
// publishes it and runs the program, and then reads trust_state to see what the run recorded. Runs
// within one test share the folder, so what an earlier run recorded or installed decides how a
// later one ends.
class UpdateTrust : public Update {
 protected:
  // The base's SetUp has to come first, as the lines after it write into the folder_ and serve the
  // next_ that this class inherits.
  void SetUp() override {
    Update::SetUp();
    // The first key's file, release.pem, is not among these although the tests sign with it just
    // the same; the three written here are the further keys that the trust tests need.
    for (const auto& [name, seed] :
         {std::pair{"second.pem", kSecondSecretSeed}, std::pair{"third.pem", kThirdSecretSeed},
          std::pair{"fourth.pem", kFourthSecretSeed}}) {
      write_file(folder_ / name, private_key_pem(seed),
                 fs::perms::owner_read | fs::perms::owner_write);
    }
    // The image stays at one path for the whole test, while /latest.json is set anew by each
    // update_from.
    server_.route("/next", Route{.body = next_});
  }

  // The signing tool's announcement of the next version, signed with `key`,
  // with `flags` (a serial among them).
  std::string signed_with(const std::string& key, const std::vector<std::string>& flags) {
    // The flags have to bring --serial or --previous, because the tool refuses to sign without
    // either. They go last, after the words shared by all announcements of 0.2.0.
    std::vector<std::string> words = {
        "--image", (folder_ / "next").string(), "--version", "0.2.0",
        "--url",   server_.url("/next"),        "--key",     (folder_ / key).string()};
    words.insert(words.end(), flags.begin(), flags.end());
    const ProcessResult signed_announcement = sign(words);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns a string. After a failure the caller still gets whatever the tool
    // printed, and the test is already marked as failed.
    EXPECT_EQ(signed_announcement.exit_status, 0) << signed_announcement.err;
    return signed_announcement.out;
  }

  // The announcement of the next version made by hand, with a statement of
  // `fields` signed with the first key: the signing tool refuses to date
  // one that programs would refuse.
  std::string hand_made(StatementFields fields) {
    // The size is set here from the real image, so a size given by the caller is overwritten; a
    // test that needs a wrong size must build the announcement itself. The digest gets its own
    // signature besides the statement's. Fields the caller leaves out keep their defaults, which
    // is where the serial 1 in the expiry test comes from.
    const std::string digest = web_orvik_engine::sha256_hex(next_);
    fields.size = next_.size();
    return with_statement(
        fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                    R"("signature_hex":"{}"}})",
                    server_.url("/next"), digest, self_update_test::sign(digest)),
        std::move(fields));
  }

  // `update` (with `flags`) of the program against `announcement`.
  ProcessResult update_from(const std::string& announcement,
                            const std::vector<std::string>& flags = {}) {
    // The route is set again on each call, so the address stays the same and only the answer
    // changes, as with a real server that publishes a new or an old announcement. The program has
    // ended when this returns.
    server_.route("/latest.json", Route{.body = announcement});
    return update(program_, server_.url("/latest.json"), flags);
  }

  // The whole file is returned, so a comparison also catches a line too many, such as the serial
  // of a key that was dropped.
  [[nodiscard]] std::string trust_state() const {
    return self_update_test::read_file(folder_ / ".corvantis-hosting.trust");
  }

  // Each test has a server of its own, because gtest builds a new fixture object per test; routes
  // and the count of requests do not carry over.
  TestServer server_{TestCertificates::get().localhost};
};

TEST_F(UpdateTrust, ASignedAnnouncementIsInstalledAndItsSerialKept) {
  const ProcessResult updated = update_from(signed_with("release.pem", {"--serial", "3"}));
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  // The announcement brought no key documents, so the set recorded is version 1 with its three
  // keys. Only the key that signed has a serial line; the second and third keys have signed
  // nothing yet and have none.
  EXPECT_EQ(trust_state(),
            fmt::format("corvantis-hosting trust 1\nversion 1\nthreshold 2\nkey "
                        "{}\nkey {}\nkey {}\nserial {} 3\n",
                        kTestPublicKey, kSecondPublicKey, kThirdPublicKey, kTestPublicKey));
  // Other users must be able to read the state, or their checks could not be held against the
  // serials recorded in it. The test with another user further down depends on this mode.
  EXPECT_EQ(fs::status(folder_ / ".corvantis-hosting.trust").permissions(), fs::perms(0644));
}

// The second key signs when the first is lost, and its serial counts for
// the whole set: an older one that the first key signed is a replay.
TEST_F(UpdateTrust, AnOldAnnouncementServedAgainIsRefusedWhoeverSignedIt) {
  // The first key's announcement is made before the second's but is not shown to the program until
  // serial 2 is recorded, as a server would do that falls back to an old copy.
  const std::string first = signed_with("release.pem", {"--serial", "1"});
  // A check installs nothing but does record what it verified: exit status 100 says that an update
  // is available, and from here on serial 2 is the lowest that passes. Both replays below carry
  // serial 1, and 1 < 2 refuses them although the first and third keys have no serial of their own
  // recorded.
  const ProcessResult checked =
      update_from(signed_with("second.pem", {"--serial", "2"}), {"--check"});
  EXPECT_EQ(checked.exit_status, 100) << checked.err;
  const std::string replay = fmt::format(
      "{}The statement's serial 1 is lower than 2, which key fc51cd8e6218a1a3 signed in an "
      "announcement this program verified before: the server may be stale or replaying an old "
      "announcement\n{}",
      kRefused, kNotUpdated);
  // Taken after the check and before the replays, so the difference counts the two refused runs
  // alone. One request each is the announcement; a third request would mean that an image was
  // fetched before the refusal.
  const int served = server_.requests_served();
  for (const std::string& old : {first, signed_with("third.pem", {"--serial", "1"})}) {
    const ProcessResult refused = update_from(old);
    EXPECT_EQ(refused.err, replay);
    EXPECT_EQ(refused.exit_status, 1);
  }
  EXPECT_EQ(server_.requests_served(), served + 2);  // the announcements alone
  EXPECT_EQ(digest_of(program_), original_);

  // The second key's release is installed.
  const ProcessResult installed = update_from(signed_with("second.pem", {"--serial", "2"}));
  // The serial equals the recorded one and is still accepted: just a lower serial is a replay. If
  // equal ones were refused, an update could never install the announcement that a check had seen
  // before it.
  EXPECT_EQ(installed.exit_status, 0) << installed.err;
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
}

TEST_F(UpdateTrust, AnExpiredAnnouncementIsRefusedUnlessAllowedForOneRun) {
  // Issued 40 days ago and valid for 30, the statement expired 10 days ago, far enough from the
  // limit that the time the test takes does not matter.
  const std::uint64_t issued = self_update_test::epoch_now() - 40 * self_update_test::kDay;
  const std::string stale =
      hand_made({.issued = issued, .expires = issued + 30 * self_update_test::kDay});
  const std::string expired_at = self_update::shown_time(issued + 30 * self_update_test::kDay);
  // The message goes on with the time of the machine's clock, which differs from run to run. The
  // expected text therefore stops just before it, and the rest is compared from the other end with
  // ends_with.
  const std::string said =
      "[OTA UPDATER] The announcement of v0.2.0 is refused: The announcement "
      "expired at " +
      expired_at + " (its statement of serial 1 was issued at " + self_update::shown_time(issued) +
      "; this machine's clock says ";
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "update");
    const ProcessResult refused = update_from(
        stale, check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
    EXPECT_TRUE(refused.err.starts_with(said)) << refused.err;
    EXPECT_TRUE(
        refused.err.ends_with("): the server may be stale or replaying an old "
                              "announcement; --allow-expired believes it for one run\n" +
                              (check ? kNotChecked : kNotUpdated)))
        << refused.err;
    EXPECT_EQ(refused.exit_status, 1);
  }
  // A script reads the state and the statement's facts.
  const ProcessResult json = update_from(stale, {"--check", "--json"});
  // The exit status is 1 as for a plain refusal, yet standard output still holds a complete JSON
  // object; parse would throw if the refusal had left it empty. The state field is what tells an
  // expired announcement from other failures.
  const boost::json::object report = boost::json::parse(json.out).as_object();
  EXPECT_EQ(report.at("state"), "expired");
  EXPECT_EQ(report.at("serial"), 1);
  EXPECT_EQ(report.at("expires").to_number<std::uint64_t>(), issued + 30 * self_update_test::kDay);
  EXPECT_EQ(report.at("key_id"), "d75a980182b10ab7");
  EXPECT_EQ(json.exit_status, 1);

  // A stale announcement of the running version is no "up to date": it may
  // hide the release that mends a hole.
  const ProcessResult frozen = update_from(with_statement(
      fmt::format(R"({{"version_available":"0.1.0","download_url":"https://localhost/x",)"
                  R"("sha256":"{}"}})",
                  kNoDigest),
      {.issued = issued, .expires = issued + 30 * self_update_test::kDay}));
  // The announced version is the 0.1.0 that is running, so a program that compared versions first
  // would report that all is well. The refusal shows that the expiry counts even when there is
  // nothing to install.
  EXPECT_TRUE(
      frozen.err.starts_with("[OTA UPDATER] The announcement of v0.1.0 is refused: The "
                             "announcement expired at "))
      << frozen.err;
  EXPECT_EQ(frozen.exit_status, 1);
  EXPECT_EQ(digest_of(program_), original_);

  // A check that needed it names it in the command that installs.
  const ProcessResult checked = update_from(stale, {"--check", "--allow-expired"});
  // With the flag, the same announcement that gave exit status 1 gives 100. The command it prints
  // has to carry --allow-expired too, since the permission holds for one run and the installing
  // run would otherwise be refused.
  EXPECT_EQ(checked.exit_status, 100) << checked.err;
  EXPECT_NE(checked.out.find("install it with: corvantis-hosting update --allow-expired --from " +
                             server_.url("/latest.json") + "\n"),
            std::string::npos)
      << checked.out;

  // Allowed for one run, it says so and installs.
  const ProcessResult allowed = update_from(stale, {"--allow-expired"});
  // The check before this one saw the same serial 1, which is no obstacle because equal serials
  // pass. The notice about the expiry must come ahead of the line about the new version, so the
  // user reads it first.
  EXPECT_EQ(allowed.exit_status, 0) << allowed.err;
  EXPECT_TRUE(allowed.out.starts_with("The announcement expired at " + expired_at)) << allowed.out;
  EXPECT_NE(allowed.out.find("; it is let through for this run, as asked\n[OTA UPDATER] New "
                             "version available: v0.2.0"),
            std::string::npos)
      << allowed.out;
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  // A rollback reads no announcement, so there is no expiry to allow. The pair is rejected as a
  // mistake in the command line, with exit status 2 and not the 1 of a refused update, and no
  // server is needed for it.
  const ProcessResult excluded =
      corvantis_test::run_process({program_.string(), "update", "--rollback", "--allow-expired"});
  EXPECT_EQ(excluded.exit_status, 2);
  EXPECT_TRUE(excluded.err.starts_with("error: --rollback excludes --allow-expired\n"));
}

TEST_F(UpdateTrust, AClockFarBehindThePublishersIsSaid) {
  // 7200 seconds are two hours, one more than the hour of difference that is tolerated. The spare
  // hour keeps the case valid however slowly the test runs.
  const std::uint64_t ahead = self_update_test::epoch_now() + 7200;
  const ProcessResult refused = update_from(hand_made({.issued = ahead}));
  EXPECT_TRUE(refused.err.starts_with(std::string(kRefused) + "The statement was issued at " +
                                      self_update::shown_time(ahead) +
                                      ", more than an hour after this machine's clock ("))
      << refused.err;
  EXPECT_TRUE(refused.err.ends_with("): this machine's clock, or the publisher's, is wrong\n" +
                                    kNotUpdated));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(digest_of(program_), original_);
}

// What the statement says must be what the announcement and the body are.
TEST_F(UpdateTrust, AStatementThatDisagreesWithTheAnnouncementOrTheImageIsRefused) {
  const std::string digest = web_orvik_engine::sha256_hex(next_);
  // This hides the fixture's hand_made on purpose: it takes the image's path and leaves the size
  // to the case, where the fixture's would overwrite it with the true one and the two size cases
  // could not be made.
  const auto hand_made = [&](const std::string& path, StatementFields fields) {
    return with_statement(
        fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                    R"("signature_hex":"{}"}})",
                    server_.url(path), digest, self_update_test::sign(digest)),
        std::move(fields));
  };
  // A chunked answer states no length beforehand, so the program cannot refuse on the header and
  // has to count the bytes as they arrive. The same short size on /next is caught by the stated
  // length instead.
  server_.route("/chunked", Route{.body = next_, .framing = self_update_test::Framing::kChunked});
  const std::string changed = "the announcement was changed after it was signed\n";
  struct Case {
    std::string name;
    std::string announcement;
    std::string err;
  };
  // Where there is a statement, it is properly signed by a trusted key, so each refusal comes from
  // comparing its contents. In the first row the statement says 0.3.0 and the announcement 0.2.0.
  // Version, digest, flavour and a lacking statement are settled before the download; the two
  // sizes, one byte short, come to light once the server answers with the image, hence their other
  // opening.
  const Case cases[] = {
      {"another version", hand_made("/next", {.version = "0.3.0"}),
       std::string(kRefused) +
           "The announcement's version_available 0.2.0 is not the signed statement's 0.3.0: " +
           changed},
      {"another digest", hand_made("/next", {.sha256 = std::string(64, 'e')}),
       std::string(kRefused) + "The announcement's sha256 " + digest +
           " is not the signed statement's " + std::string(64, 'e') + ": " + changed},
      {"the package's build", hand_made("/next", {.flavour = "package"}),
       std::string(kRefused) +
           "The signed statement is for corvantis-hosting (package), not corvantis-hosting "
           "(standalone)\n"},
      {"a shorter size than the server states", hand_made("/next", {.size = next_.size() - 1}),
       fmt::format("[OTA UPDATER] Background download failed: The server states {} bytes for "
                   "the image, more than the {} bytes of its signed statement\n",
                   next_.size(), next_.size() - 1)},
      {"a shorter size than the body", hand_made("/chunked", {.size = next_.size() - 1}),
       fmt::format("[OTA UPDATER] Background download failed: The image ran past the {} bytes of "
                   "its signed statement. Download aborted.\n",
                   next_.size() - 1)},
      {"no statement",
       fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                   R"("signature_hex":"{}"}})",
                   server_.url("/next"), digest, self_update_test::sign(digest)),
       std::string(kRefused) +
           "The announcement carries no signed statement (it lacks statement, "
           "statement_signature_hex, statement_key_id), which this program requires of every "
           "update\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult refused = update_from(c.announcement);
    // Only the end is compared, which leaves room for anything a run writes before the error once
    // its download has begun. The digest below shows that even a download broken off midway leaves
    // the program as it was.
    EXPECT_TRUE(refused.err.ends_with(c.err + kNotUpdated)) << refused.err;
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(digest_of(program_), original_);
  }
}

// A key's whole life with the signing tool: the first document signed by
// all three keys, each in a run of its own; releases by the second key and
// the first; the first key leaks and signs a serial that would lock the
// fleet out; a rotation without it, signed by the other two and the new
// key, whose serial floor keeps the second key's older release out; and a
// release signed by the new key.
TEST_F(UpdateTrust, ARotationDropsALeakedKeyAndItsSerials) {
  const std::string chain = (folder_ / "keys.json").string();
  // The words are taken by value because the subcommand and the chain's path are put in front of
  // them. Each call is a separate run on the same file, as when the key holders sign one after the
  // other.
  const auto tool = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"key-document", "--chain", chain});
    return sign(words);
  };
  // The run that creates a document can sign it at once, here with the first key. The order of
  // --public-key sets the order of the key list in the document and in the messages. The tool
  // exits with 0 though signatures are lacking, so its words on standard error are what tell the
  // state.
  ProcessResult step = tool({"--new", "--threshold", "2", "--public-key", kTestPublicKey,
                             "--public-key", kSecondPublicKey, "--public-key", kThirdPublicKey,
                             "--key", (folder_ / "release.pem").string()});
  EXPECT_EQ(step.exit_status, 0) << step.err;
  EXPECT_EQ(step.err,
            "corvantis-update-sign: key document version 1 (keys d75a980182b10ab7, "
            "fc51cd8e6218a1a3, 278117fc144c7234, threshold 2); not yet signed by "
            "fc51cd8e6218a1a3, 278117fc144c7234, which it adds; it needs more signatures\n");
  for (const char* key : {"second.pem", "third.pem"}) {
    step = tool({"--key", (folder_ / key).string()});
    EXPECT_EQ(step.exit_status, 0) << step.err;
  }
  // `step` still holds the last run, the third key's, which supplied the final signature.
  EXPECT_TRUE(step.err.ends_with("threshold 2); it is complete\n")) << step.err;

  // Kept for the replay further down. It carries the chain as it is now, with version 1 alone.
  const std::string by_second = signed_with("second.pem", {"--serial", "3", "--key-chain", chain});
  // These checks put serial 3 of the second key and serial 4 of the first on record. They are
  // ASSERTs because the later steps mean nothing without those records.
  ASSERT_EQ(update_from(by_second, {"--check"}).exit_status, 100);
  ASSERT_EQ(
      update_from(signed_with("release.pem", {"--serial", "4", "--key-chain", chain}), {"--check"})
          .exit_status,
      100);
  // The serial is 2 to the power of 63, and it is believed because the first key is still trusted.
  // From now on the set refuses whatever is lower, which includes any serial the honest keys would
  // use next; only dropping the key gets the program out of this.
  const ProcessResult leaked = update_from(
      signed_with("release.pem", {"--serial", "9223372036854775808", "--key-chain", chain}),
      {"--check"});
  EXPECT_EQ(leaked.exit_status, 100) << leaked.err;

  // The floor of 4 is needed because the first key's serials go with the key. What stays on record
  // is the second key's 3, and 3 is not lower than 3, so without the floor the old release would
  // pass again.
  step = tool({"--new", "--threshold", "2", "--public-key", kSecondPublicKey, "--public-key",
               kThirdPublicKey, "--public-key", kFourthPublicKey, "--serial-floor", "4", "--key",
               (folder_ / "second.pem").string()});
  EXPECT_EQ(step.err,
            "corvantis-update-sign: key document version 2 (keys fc51cd8e6218a1a3, "
            "278117fc144c7234, ec172b93ad5e563b, threshold 2): signed by 1 of the 2 keys of "
            "version 1 that it needs; not yet signed by ec172b93ad5e563b, which it adds; it needs "
            "more signatures\n");
  // Until the chain holds, the tool announces nothing with it.
  const ProcessResult early = sign(
      {"--image", (folder_ / "next").string(), "--version", "0.2.0", "--url", server_.url("/next"),
       "--key", (folder_ / "fourth.pem").string(), "--serial", "5", "--key-chain", chain});
  // With one of the two signatures needed from version 1, programs would stay with the old keys
  // and not trust the fourth, so the tool stops with exit status 2 and names the count that is
  // missing.
  EXPECT_EQ(early.exit_status, 2);
  EXPECT_EQ(early.err,
            "corvantis-update-sign: the key chain " + chain +
                " does not hold: Key document version 2 is refused, and the keys of version 1 "
                "stay trusted: it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2\n");
  // The third key brings the signatures from version 1 to the 2 it needs; the fourth signs for
  // itself as the key being added. The final message thus says 2 of 2 although the document bears
  // three signatures.
  for (const char* key : {"third.pem", "fourth.pem"}) {
    step = tool({"--key", (folder_ / key).string()});
    EXPECT_EQ(step.exit_status, 0) << step.err;
  }
  EXPECT_TRUE(
      step.err.ends_with("signed by 2 of the 2 keys of version 1 that it needs; it is "
                         "complete\n"))
      << step.err;

  // The second key's release of serial 3 was believed once; with the chain
  // that drops the first key's serials, the floor keeps it out.
  const boost::json::array whole_chain =
      boost::json::parse(self_update_test::read_file(chain)).as_array();
  // The second key is in both sets and its signature is still good, so the floor alone decides: 3
  // < 4. The message names key set version 2, which shows that the chain was applied before the
  // serial was judged.
  const ProcessResult replayed = update_from(with_chain(by_second, whole_chain), {"--check"});
  EXPECT_EQ(replayed.err,
            std::string(kRefused) +
                "The statement's serial 3 is lower than 4, below which key set version 2 believes "
                "no serial: the server may be stale or replaying an old announcement\n" +
                kNotChecked);
  EXPECT_EQ(replayed.exit_status, 1);

  // The new key's release, below the leaked serial: installed.
  const ProcessResult rotated =
      update_from(signed_with("fourth.pem", {"--serial", "5", "--key-chain", chain}));
  // Serial 5 is far below the leaked one but at or above the floor of 4 and above the second key's
  // 3, which is all that counts once the first key's record is gone.
  EXPECT_EQ(rotated.exit_status, 0) << rotated.err;
  EXPECT_TRUE(rotated.out.starts_with(
      "Adopted key document version 2: keys fc51cd8e6218a1a3, 278117fc144c7234, "
      "ec172b93ad5e563b (threshold 2); no longer trusted: d75a980182b10ab7; no serial below 4 is "
      "believed\n[OTA UPDATER] New version available: v0.2.0"))
      << rotated.out;
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  // The first key has neither a key line nor a serial line left, while the second key's serial 3
  // survived the rotation. The serial lines do not follow the order of the keys: the fourth key's
  // comes before the second's.
  EXPECT_EQ(trust_state(),
            fmt::format("corvantis-hosting trust 1\nversion 2\nthreshold 2\nkey "
                        "{}\nkey {}\nkey {}\nserial_floor 4\nserial {} 5\nserial {} 3\n",
                        kSecondPublicKey, kThirdPublicKey, kFourthPublicKey, kFourthPublicKey,
                        kSecondPublicKey));

  // The leaked key's next announcement is refused by the new program.
  // (The signing tool refuses to write it: made without the chain, then
  // given it.)
  const ProcessResult forged = update_from(
      with_chain(signed_with("release.pem", {"--serial", "9223372036854775809"}), whole_chain),
      {"--check"});
  // The serial is one above the leaked one, so no rule on serials would stop it; the signing key
  // being dropped does. The closing lines are spelled out because the program installed is 0.2.0
  // by now.
  EXPECT_EQ(forged.err, std::string(kRefused) +
                            "The statement is signed by key d75a980182b10ab7, which this program "
                            "does not trust (it trusts fc51cd8e6218a1a3, 278117fc144c7234, "
                            "ec172b93ad5e563b, key set version 2)\n"
                            "corvantis-hosting 0.2.0 (standalone) is installed; whether a newer "
                            "version is announced is not known\n");
  EXPECT_EQ(forged.exit_status, 1);
}

TEST_F(UpdateTrust, AKeyDocumentSignedByTooFewOrOutOfOrderChangesNothing) {
  // Both are made without a chain, so that each case can attach its own. Both carry serial 1, and
  // as equal serials pass, the same two can be served again in each round.
  const std::string by_new_key = signed_with("fourth.pem", {"--serial", "1"});
  const std::string by_first_key = signed_with("release.pem", {"--serial", "1"});
  const std::string untrusted =
      std::string(kRefused) +
      "The statement is signed by key ec172b93ad5e563b, which this program does not trust (it "
      "trusts d75a980182b10ab7, fc51cd8e6218a1a3, 278117fc144c7234, key set version 1)\n" +
      kNotUpdated;
  // A template for the version and the reason. It is a std::string and no constant known to the
  // compiler, so fmt needs it wrapped in fmt::runtime.
  const std::string stays =
      "Key document version {} is refused, and the keys of version 1 stay "
      "trusted: {}\n";
  struct Case {
    std::string name;
    boost::json::array chain;
    std::string note;
  };
  // Each chain starts with a sound version 1, so the refusal concerns the second document. In the
  // first case the second key counts and the fourth does not, as version 1 lacks it: 1 of 2. In
  // the second case three signatures still give 1, because keys are counted and not signatures.
  // The last has enough signatures but jumps from 1 to 3, where 2 must follow.
  const Case cases[] = {
      {"one key of three",
       {first_document(), key_document(2, 2, {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                                       {{kSecondSecretSeed, kSecondPublicKey},
                                        {kFourthSecretSeed, kFourthPublicKey}})},
       fmt::format(fmt::runtime(stays), 2,
                   "it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                   "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2")},
      {"one key twice",
       {first_document(), key_document(2, 2, {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                                       {{kSecondSecretSeed, kSecondPublicKey},
                                        {kSecondSecretSeed, kSecondPublicKey},
                                        {kFourthSecretSeed, kFourthPublicKey}})},
       fmt::format(fmt::runtime(stays), 2,
                   "it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                   "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2")},
      {"a skipped version",
       {first_document(), key_document(3, 2, {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                                       {{kSecondSecretSeed, kSecondPublicKey},
                                        {kThirdSecretSeed, kThirdPublicKey},
                                        {kFourthSecretSeed, kFourthPublicKey}})},
       fmt::format(fmt::runtime(stays), 3,
                   "it does not follow version 1 (a document is one version more than the one "
                   "before it)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new key is not trusted, and the first key still is.
    const ProcessResult refused = update_from(with_chain(by_new_key, c.chain));
    // The note on the chain goes to standard output and the refusal to standard error, so each is
    // compared whole. The refusal still lists key set version 1, which proves that the rejected
    // document added nothing.
    EXPECT_EQ(refused.out, c.note);
    EXPECT_EQ(refused.err, untrusted);
    EXPECT_EQ(refused.exit_status, 1);
    // A bad document in the chain does not spoil an announcement whose signer is trusted anyway:
    // the note is printed, and the check goes on to report the update. That further output is why
    // just the beginning is compared.
    const ProcessResult checked = update_from(with_chain(by_first_key, c.chain), {"--check"});
    EXPECT_TRUE(checked.out.starts_with(c.note)) << checked.out;
    EXPECT_EQ(checked.exit_status, 100) << checked.err;
  }

  // Once the rotation is recorded, an announcement whose chain stops before
  // it changes nothing: the dropped key stays dropped.
  const boost::json::array rotated = {first_document(), rotation()};
  // This check records version 2, which the next run depends on, hence the ASSERT. The chain below
  // then ends at version 1, and since 1 < 2 the recorded set stays in force and the first key's
  // announcement is refused.
  ASSERT_EQ(update_from(with_chain(by_new_key, rotated), {"--check"}).exit_status, 100);
  const ProcessResult back = update_from(with_chain(by_first_key, {first_document()}));
  EXPECT_EQ(back.out,
            "The announcement's key documents end at version 1, older than version 2 that this "
            "program knows: nothing changes\n");
  EXPECT_EQ(back.err, std::string(kRefused) +
                          "The statement is signed by key d75a980182b10ab7, which this program "
                          "does not trust (it trusts fc51cd8e6218a1a3, 278117fc144c7234, "
                          "ec172b93ad5e563b, key set version 2)\n" +
                          kNotUpdated);
  EXPECT_EQ(digest_of(program_), original_);
}

TEST_F(UpdateTrust, ATrustStateThatThisProgramDidNotWriteStopsTheUpdate) {
  const fs::path state = folder_ / ".corvantis-hosting.trust";
  // The announcement is one the program would accept, so the planted state is the sole reason for
  // the refusals below.
  const std::string announcement = signed_with("release.pem", {"--serial", "1"});
  const std::string me = self_update_test::own_user_name();
  // The owner is a parameter because the message names whoever holds the planted file: this user
  // in the first two cases, another in the third.
  const auto refusal = [&](const std::string& why, const std::string& owner) {
    return "The trust state " + state.string() + " cannot be used: " + why + " (it belongs to " +
           owner +
           "); updates stop until it is mended, because it keeps old announcements and revoked "
           "keys out\n";
  };
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string refusal;
  };
  // The link points to a file that exists and can be read, so it is refused for being a link and
  // not for a missing target. The owner expected is the link's own, this user, and not the
  // target's. A vector is used because the next case is added only for root.
  std::vector<Case> cases = {
      {"a link", [&] { fs::create_symlink("/etc/passwd", state); },
       refusal("it is a symbolic link, not a file", me)},
      {"garbage", [&] { write_file(state, "garbage\n", fs::perms(0644)); },
       refusal("it is no trust state that an update wrote: the trust state does not begin with "
               "the line \"corvantis-hosting trust 1\"",
               me)},
  };
  // Giving a file away takes root. The contents begin with the right first line, so the refusal
  // has to come from the owner and not from the text. The ASSERT inside the lambda leaves only the
  // lambda when it fails, not the test.
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [&] {
                       write_file(state, "corvantis-hosting trust 1\n", fs::perms(0644));
                       ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
                     },
                     refusal("it belongs to neither this user, the program's owner nor root",
                             self_update_test::user_name_of(65534))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // Both modes must stop: a check that ignored a state it cannot use could report an update that
    // the installing run then refuses.
    for (const bool check : {false, true}) {
      const ProcessResult refused = update_from(
          announcement, check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
      EXPECT_EQ(refused.err,
                std::string(kRefused) + c.refusal + (check ? kNotChecked : kNotUpdated));
      EXPECT_EQ(refused.exit_status, 1);
    }
    EXPECT_EQ(digest_of(program_), original_);
    // The program must not repair or delete what it did not write, so the planted entry is still
    // there after both runs. The remove below takes away the link itself and not its target, and
    // frees the name for the next case.
    EXPECT_TRUE(fs::is_symlink(state) || fs::is_regular_file(state));
    fs::remove(state);
  }
  // Skipped at the end and not at the start, so that the first two cases run for ordinary users
  // too; a failure in them still counts as one.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of another user needs root to plant";
  }
}

// A user who may run the program but not write beside it checks against
// what is recorded there, and records nothing.
TEST_F(UpdateTrust, AUserWhoMayNotWriteBesideTheProgramVerifiesWithoutRecording) {
  // Here the skip comes first, because starting the program as another user is the whole test and
  // cannot be done without root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  // The other user can now enter the folder and read the files but not create any, which is the
  // situation under test. The last line of the test closes the folder again.
  fs::permissions(folder_, fs::perms(0755));
  ProcessOptions as_other;
  as_other.user = 61033;
  as_other.group = 61033;
  // SSL_CERT_FILE tells OpenSSL which authorities to accept, here the one that signed the test
  // server's certificate.
  as_other.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
  // The announcement is passed as a file with mode 0644 so that the other user can read it; --from
  // takes a path as well as an address.
  const auto check_as_other = [&](const std::string& announcement) {
    write_file(folder_ / "latest.json", announcement, fs::perms(0644));
    return corvantis_test::run_process(
        {program_.string(), "update", "--check", "--from", (folder_ / "latest.json").string()},
        as_other);
  };
  // Without a recorded state the program falls back on its own keys and verifies all the same.
  // That nothing could be written is no error: the check ends with 100 and leaves no file behind.
  const ProcessResult checked = check_as_other(signed_with("release.pem", {"--serial", "5"}));
  EXPECT_EQ(checked.exit_status, 100) << checked.err;
  EXPECT_FALSE(fs::exists(folder_ / ".corvantis-hosting.trust"));
  // What the owner's run recorded holds for the other user as well.
  ASSERT_EQ(update_from(signed_with("release.pem", {"--serial", "5"}), {"--check"}).exit_status,
            100);
  const std::string recorded = trust_state();
  // Serial 5 is on record from the owner's run, so 4 is refused for the other user too. Serial 6
  // then passes, but the state must stay byte for byte the same: the owner's next run still counts
  // from 5.
  const ProcessResult replayed = check_as_other(signed_with("release.pem", {"--serial", "4"}));
  EXPECT_TRUE(
      replayed.err.starts_with(std::string(kRefused) + "The statement's serial 4 is lower than 5"))
      << replayed.err;
  EXPECT_EQ(replayed.exit_status, 1);
  EXPECT_EQ(check_as_other(signed_with("release.pem", {"--serial", "6"})).exit_status, 100);
  EXPECT_EQ(trust_state(), recorded);
  fs::permissions(folder_, fs::perms(0700));
}

TEST_F(UpdateTrust, TheSigningToolFollowsThePreviousSerialAndRefusesWhatWouldNotHold) {
  write_file(folder_ / "previous.json", signed_with("release.pem", {"--serial", "41"}),
             fs::perms(0644));
  const std::string image = (folder_ / "next").string();
  const std::string key = (folder_ / "release.pem").string();
  const std::vector<std::string> base = {
      "--image", image, "--version", "0.2.0", "--url", server_.url("/next"), "--key", key};
  // Base is complete and valid but for the serial, so whatever the tool objects to lies in the
  // flags added.
  const auto with = [&](const std::vector<std::string>& flags) {
    std::vector<std::string> words = base;
    words.insert(words.end(), flags.begin(), flags.end());
    return sign(words);
  };
  // The previous announcement has serial 41 and is signed by the signing key itself, so its serial
  // is taken on and 41 + 1 = 42 is used.
  const ProcessResult next = with({"--previous", (folder_ / "previous.json").string()});
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_NE(next.err.find("statement serial 42, "), std::string::npos) << next.err;

  const std::string chain = (folder_ / "keys.json").string();
  // The rotation alone is properly signed but is version 2, so the chain lacks its beginning.
  write_file(chain, boost::json::serialize(boost::json::array{rotation()}), fs::perms(0644));
  write_file(folder_ / "unsigned.json", R"({"version_available":"0.1.0"})", fs::perms(0644));
  // The previous announcement with its serial raised after signing.
  std::string tampered = self_update_test::read_file(folder_ / "previous.json");
  // Nine is the length of "serial 41". The new serial is two below 2 to the power of 64, so adding
  // one would still fit in 64 bits; what must stop it is the signature that no longer matches, not
  // an overflow. Should the text not be found, replace throws and the test fails.
  tampered.replace(tampered.find("serial 41"), 9, "serial 18446744073709551614");
  write_file(folder_ / "tampered.json", tampered, fs::perms(0644));
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The limits are tried from both sides: -1 must not wrap to the highest number, and
  // 18446744073709551616 is one more than 64 bits hold. A length needs a unit, so 30 fails, and it
  // may not be zero, so 0d fails. Issued at 1000000000 and valid for 1d, a statement ends at
  // 1000000000 + 86400 = 1000086400, which is 2001-09-10 01:46:40 UTC and long past.
  const Case cases[] = {
      {{},
       "corvantis-update-sign: give --serial N (1 for a first release) or --previous "
       "ANNOUNCEMENT, whose serial plus one this announcement takes\n"},
      {{"--serial", "1", "--previous", (folder_ / "previous.json").string()},
       "corvantis-update-sign: --serial excludes --previous\n"},
      {{"--previous", (folder_ / "unsigned.json").string()},
       "corvantis-update-sign: the previous announcement " + (folder_ / "unsigned.json").string() +
           " gives no serial to follow (missing field `download_url`); give --serial instead\n"},
      {{"--serial", "1", "--expires", "30"},
       "corvantis-update-sign: --expires 30 is no length of time (a number and d, h, m or s: "
       "30d)\n"},
      {{"--serial", "1", "--expires", "0d"},
       "corvantis-update-sign: --expires 0d is no length of time (a number and d, h, m or s: "
       "30d)\n"},
      // Numbers as the program reads them: a wrapped or hexadecimal serial
      // would lock out every key that signs after it.
      {{"--serial", "-1"},
       "corvantis-update-sign: --serial -1 is not a decimal number of 64 bits\n"},
      {{"--serial", "18446744073709551616"},
       "corvantis-update-sign: --serial 18446744073709551616 is not a decimal number of 64 "
       "bits\n"},
      {{"--serial", "0x10"},
       "corvantis-update-sign: --serial 0x10 is not a decimal number of 64 bits\n"},
      {{"--serial", "1", "--issued", " 7"},
       "corvantis-update-sign: --issued  7 is not a decimal number of 64 bits\n"},
      // What every program would refuse.
      {{"--serial", "1", "--issued", "1000000000", "--expires", "1d"},
       "corvantis-update-sign: the statement would expire at 2001-09-10 01:46:40 UTC, before "
       "now: programs would refuse it\n"},
      {{"--serial", "1", "--issued", "99999999999"},
       "corvantis-update-sign: the statement would be issued at 5138-11-16 09:46:39 UTC, more "
       "than an hour from now: programs would refuse it until then\n"},
      {{"--previous", (folder_ / "tampered.json").string()},
       "corvantis-update-sign: the statement of the previous announcement " +
           (folder_ / "tampered.json").string() +
           " is not signed by the signing key or a key of the key chain, so its serial is not "
           "taken on; give --serial instead\n"},
      // A chain must begin at version 1.
      {{"--serial", "1", "--key-chain", chain},
       "corvantis-update-sign: the key chain " + chain +
           " does not hold: the key chain begins at version 2, not 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ProcessResult refused = with(c.flags);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(refused.exit_status, 2);
    // Standard output is where the announcement goes, so a refused run must leave it empty, or a
    // script that redirects it would publish a fragment.
    EXPECT_EQ(refused.out, "");
  }
  // A chain that holds but no longer lists the signing key.
  write_file(chain, boost::json::serialize(boost::json::array{first_document(), rotation()}),
             fs::perms(0644));
  // The first key is in version 1 but not in version 2, and the newest set decides, because
  // programs adopt the chain before they judge the signature.
  const ProcessResult dropped = with({"--serial", "1", "--key-chain", chain});
  EXPECT_EQ(dropped.err,
            "corvantis-update-sign: the signing key d75a980182b10ab7 is not in the newest key set "
            "of the chain (version 2: fc51cd8e6218a1a3, 278117fc144c7234, ec172b93ad5e563b), so "
            "the programs that follow it would refuse this announcement\n");
  EXPECT_EQ(dropped.exit_status, 2);
  // A key in neither the newest document nor the one before signs nothing.
  write_file(folder_ / "stranger.pem", private_key_pem(kOtherSecretSeed),
             fs::perms::owner_read | fs::perms::owner_write);
  const ProcessResult stranger =
      sign({"key-document", "--chain", chain, "--key", (folder_ / "stranger.pem").string()});
  EXPECT_EQ(stranger.err,
            "corvantis-update-sign: key 3d4017c3e843895a is in neither version 2 nor the version "
            "before it, so its signature would not count\n");
  EXPECT_EQ(stranger.exit_status, 2);

  // No document after one that does not count yet, and no chain written
  // through a link (the file it points to would keep the old text).
  write_file(chain,
             boost::json::serialize(boost::json::array{
                 first_document(),
                 key_document(2, 2, {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                              {{kSecondSecretSeed, kSecondPublicKey}})}),
             fs::perms(0644));
  // Kept to show at the end that the refused runs left the file untouched.
  const std::string incomplete = self_update_test::read_file(chain);
  // Version 2 has one of the two signatures it needs. A third version would have to be signed by
  // keys of a set that is not in force yet, so the tool wants the second one completed first.
  const ProcessResult early = sign({"key-document", "--chain", chain, "--new", "--threshold", "1",
                                    "--public-key", kFourthPublicKey});
  EXPECT_EQ(early.err,
            "corvantis-update-sign: the key chain " + chain +
                " does not hold yet (Key document version 2 is refused, and the keys of version 1 "
                "stay trusted: it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2): complete it before adding a "
                "document\n");
  EXPECT_EQ(early.exit_status, 2);
  const fs::path link = folder_ / "link.json";
  fs::create_symlink(chain, link);
  // The third key could rightly sign version 2 of this chain, so the link is the one thing left to
  // object to.
  const ProcessResult through_link =
      sign({"key-document", "--chain", link.string(), "--key", (folder_ / "third.pem").string()});
  EXPECT_EQ(through_link.err, "corvantis-update-sign: the output " + link.string() +
                                  " exists and is not a regular file\n");
  EXPECT_EQ(through_link.exit_status, 2);
  // Both ways of going wrong are covered: the link was not replaced by a new file, and the chain
  // behind it was not written to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(self_update_test::read_file(chain), incomplete);
}

}  // namespace
