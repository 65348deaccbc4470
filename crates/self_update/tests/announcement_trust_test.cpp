// Whether an announcement is believed: its statement's key, signature,
// agreement with the announcement, serial and expiry, on a clock given to
// the judgement.
#include "self_update/announcement_trust.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "helpers.hpp"
#include "statement_fixture.hpp"

namespace self_update {
namespace {

using self_update_test::kFourthPublicKey;
using self_update_test::kFourthSecretSeed;
using self_update_test::kSecondPublicKey;
using self_update_test::kSecondSecretSeed;
using self_update_test::kTestPublicKey;
using self_update_test::kThirdPublicKey;
using self_update_test::StatementFields;
using std::chrono::seconds;

// In the dates of the expected messages this is 2027-01-15 08:00:00 UTC. The offsets below read
// against it, so kNow - 3601 is 06:59:59 and kNow + 3601 is 09:00:01.
constexpr std::uint64_t kNow = 1800000000;
// Each judgement gets this fixed time instead of the machine's clock, so that the hour limits can
// be tested to the second and the dates in the messages never change.
const std::chrono::system_clock::time_point kClock{seconds(kNow)};
const std::string kDigest(64, 'c');
// The fourth key is left out on purpose: it serves as the unknown signer until a rotation brings
// it in. The order matters too, because the refusals list the trusted key ids in it. The threshold
// of 2 does not apply to statements, which are believed below with a single signature.
const KeySet kKeys{
    .version = 1, .threshold = 2, .keys = {kTestPublicKey, kSecondPublicKey, kThirdPublicKey}};
// With no serial recorded and no floor set, a statement judged against this state cannot be
// refused for its serial.
const TrustState kFresh{.keys = kKeys, .serials = {}};

// The announcement of 0.2.0 with a statement of `fields` (issued an hour
// ago, expiring in a day, unless they say otherwise).
UpdateMetadata announcement(StatementFields fields = {}) {
  // Only an unset time gets the default. An explicit 0 counts as set and stays 0, which the "end
  // of time" case below relies on.
  fields.issued = fields.issued.value_or(kNow - 3600);
  fields.expires = fields.expires.value_or(kNow + self_update_test::kDay);
  // The statement is attached to the JSON and the whole is then parsed, so the tests judge
  // metadata as the parser produces it rather than a structure filled in by hand.
  const std::string json = self_update_test::with_statement(
      R"({"version_available":"0.2.0","download_url":"https://u.example/app","sha256":")" +
          kDigest + R"("})",
      fields);
  UpdateResult<UpdateMetadata> parsed = parse_update_metadata(json);
  // This is EXPECT because the ASSERT macros return without a value and cannot be used in a
  // function that returns one. The error is read only when the check fails, and the caller then
  // gets empty metadata.
  EXPECT_TRUE(parsed.ok()) << parsed.error().message();
  return parsed.ok() ? *parsed : UpdateMetadata{};
}

// Sets the URL after signing, so the announcement names notes that its statement does not.
UpdateMetadata with_notes(UpdateMetadata metadata, std::string notes_url) {
  metadata.notes_url = std::move(notes_url);
  return metadata;
}

// Folds both outcomes into one string, so that a single comparison checks either belief or the
// exact refusal. The state that a judgement returns is dropped here, so repeated calls with the
// same `known` do not affect each other; tests that need the new state call judge_announcement
// themselves.
std::string refusal_of(const UpdateMetadata& metadata, const TrustState& known = kFresh,
                       bool allow_expired = false) {
  const auto judged = judge_announcement(metadata, known, kClock, allow_expired);
  return judged.ok() ? "believed" : judged.error().error.message();
}

TEST(AnnouncementTrust, BelievesAStatementOfATrustedKeyAndRecordsItsSerial) {
  // Any key of the set may sign: the backup key as well as the first.
  for (const auto& [seed, key] : {std::pair{self_update_test::kTestSecretSeed, kTestPublicKey},
                                  std::pair{kSecondSecretSeed, kSecondPublicKey}}) {
    SCOPED_TRACE(key);
    const auto judged = judge_announcement(
        announcement({.serial = 5, .seed = seed, .public_key = key}), kFresh, kClock, false);
    // ASSERT, since the lines below dereference the result and a refusal has no value to read.
    ASSERT_TRUE(judged.ok()) << judged.error().error.message();
    EXPECT_EQ(judged->facts.serial, 5U);
    EXPECT_EQ(judged->facts.key_id, key_id(key));
    // The fields above set no size, so this is the fixture's default of 150 MiB, that is 150 *
    // 1048576 = 157286400 bytes.
    EXPECT_EQ(judged->facts.size, std::uint64_t{150} << 20U);
    EXPECT_EQ(judged->state.keys, kKeys);
    // The serial is filed under the full public key that signed, not under its short id, and the
    // other trusted keys get no entry.
    EXPECT_EQ(judged->state.serials, (std::map<std::string, std::uint64_t>{{key, 5}}));
    // Notes accompany a belief that needs a remark, such as a waived expiry or a change of keys. A
    // plain announcement has none.
    EXPECT_TRUE(judged->notes.empty());
  }
}

TEST(AnnouncementTrust, RefusesWhatTheStatementDoesNotCoverOrCannotProve) {
  UpdateMetadata no_statement = announcement();
  // Only these two fields are cleared and the signature field is left alone, which is why the
  // expected message lists exactly these two as lacking.
  no_statement.statement.reset();
  no_statement.statement_key_id.reset();
  UpdateMetadata tampered = announcement({.extra_lines = "mirror 10 ab\n"});
  // Changes one digit and keeps the length, so the statement still reads as before and only its
  // signature can show the change. The text must be present: replace throws if find returns npos.
  tampered.statement->replace(tampered.statement->find("10 ab"), 5, "11 ab");
  // Transfers as the statement covers them, and as an announcement changed
  // after signing lists them.
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // A transfer line holds the encoding, the digest of the base or "-" for none, the size and the
  // digest of the transfer. It holds no URL, so the URLs given below are not covered by the
  // signature.
  const UpdateMetadata two_ways =
      announcement({.extra_lines = "transfer zstd-patch " + a + " 70 " + b +
                                   "\ntransfer zstd - 300 " + a + "\n"});
  const AnnouncedTransfer patch{.encoding = "zstd-patch",
                                .from_sha256 = a,
                                .url = "https://u.example/p",
                                .size = 70,
                                .sha256 = b};
  // The empty from_sha256 is what the statement writes as "-": this transfer corresponds to the
  // line "zstd - 300 " followed by `a`.
  const AnnouncedTransfer compressed{.encoding = "zstd",
                                     .from_sha256 = {},
                                     .url = "https://u.example/z",
                                     .size = 300,
                                     .sha256 = a};
  // Works on a copy of two_ways, so each case keeps the same signed statement and differs only in
  // the transfers listed beside it.
  const auto listing = [&](std::vector<AnnouncedTransfer> transfers) {
    UpdateMetadata metadata = two_ways;
    metadata.transfers = std::move(transfers);
    return metadata;
  };
  AnnouncedTransfer longer = compressed;
  longer.size = 301;
  AnnouncedTransfer other_base = patch;
  other_base.from_sha256 = b;
  UpdateMetadata bad_hex = announcement();
  // Text that cannot be decoded is refused with the same message as a signature that does not
  // match. The cause beneath the error, checked at the end of this test, names the key that was
  // used.
  bad_hex.statement_signature_hex = "zz";
  const std::string tampering =
      "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and "
      "discarded. Possible supply-chain tampering detected.";
  struct Case {
    std::string name;
    UpdateMetadata metadata;
    std::string message;
  };
  // In the mismatch cases the announcement's value comes first and the statement's second, with
  // "(none)" for an absent one. Transfers are compared by position, counted from 1, and the first
  // difference is reported: a third entry against two signed lines gives "transfer 3 ... (none)",
  // while swapping the two already differs at transfer 1. Digests are compared as text, so 'C'
  // does not match 'c' although both are the same hex digit.
  const Case cases[] = {
      {"no statement", no_statement,
       "The announcement carries no signed statement (it lacks statement, statement_key_id), "
       "which this program requires of every update"},
      {"a key it does not trust",
       announcement({.seed = kFourthSecretSeed, .public_key = kFourthPublicKey}),
       "The statement is signed by key ec172b93ad5e563b, which this program does not trust (it "
       "trusts d75a980182b10ab7, fc51cd8e6218a1a3, 278117fc144c7234, key set version 1)"},
      // An unknown line is ignored, but signed: changing it breaks the signature.
      {"an unknown line changed after signing", tampered, tampering},
      {"a signature that is not hex", bad_hex, tampering},
      {"another program", announcement({.program = "other-tool"}),
       "The signed statement is for other-tool (standalone), not corvantis-hosting (standalone)"},
      {"the package's flavour", announcement({.flavour = "package"}),
       "The signed statement is for corvantis-hosting (package), not corvantis-hosting "
       "(standalone)"},
      {"another version", announcement({.version = "0.3.0"}),
       "The announcement's version_available 0.2.0 is not the signed statement's 0.3.0: the "
       "announcement was changed after it was signed"},
      // Exact bytes: the same version written another way is another text.
      {"the version written another way", announcement({.version = "v0.2.0"}),
       "The announcement's version_available 0.2.0 is not the signed statement's v0.2.0: the "
       "announcement was changed after it was signed"},
      {"another digest", announcement({.sha256 = std::string(64, 'C')}),
       "The announcement's sha256 " + kDigest + " is not the signed statement's " +
           std::string(64, 'C') + ": the announcement was changed after it was signed"},
      {"notes that the statement lacks", with_notes(announcement(), "https://u.example/n"),
       "The announcement's notes_url https://u.example/n is not the signed statement's (none): "
       "the announcement was changed after it was signed"},
      {"notes that the announcement lacks", announcement({.notes_url = "https://u.example/n"}),
       "The announcement's notes_url (none) is not the signed statement's https://u.example/n: "
       "the announcement was changed after it was signed"},
      {"a transfer the statement lacks", listing({patch, compressed, compressed}),
       "The announcement's transfer 3 zstd - 300 " + a +
           " is not the signed statement's (none): the announcement was changed after it was "
           "signed"},
      {"a transfer the announcement lacks", listing({patch}),
       "The announcement's transfer 2 (none) is not the signed statement's zstd - 300 " + a +
           ": the announcement was changed after it was signed"},
      {"a transfer longer than signed", listing({patch, longer}),
       "The announcement's transfer 2 zstd - 301 " + a +
           " is not the signed statement's zstd - "
           "300 " +
           a + ": the announcement was changed after it was signed"},
      {"a patch from another base", listing({other_base, compressed}),
       "The announcement's transfer 1 zstd-patch " + b + " 70 " + b +
           " is not the signed statement's zstd-patch " + a + " 70 " + b +
           ": the announcement was changed after it was signed"},
      {"transfers in another order", listing({compressed, patch}),
       "The announcement's transfer 1 zstd - 300 " + a +
           " is not the signed statement's "
           "zstd-patch " +
           a + " 70 " + b + ": the announcement was changed after it was signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining cases run after one fails, and the trace above says which case it
    // was.
    EXPECT_EQ(refusal_of(c.metadata), c.message);
  }
  // As signed, whatever their URLs, they are believed.
  EXPECT_EQ(refusal_of(listing({patch, compressed})), "believed");
  // Judged again in full, because refusal_of gives only a string and the parsed statement is
  // needed here.
  const auto judged_ways = judge_announcement(listing({patch, compressed}), kFresh, kClock, false);
  ASSERT_TRUE(judged_ways.ok());
  EXPECT_EQ(judged_ways->statement.transfers.size(), 2U);
  // The signature's own failure is its cause.
  const auto judged = judge_announcement(bad_hex, kFresh, kClock, false);
  ASSERT_FALSE(judged.ok());
  // The pointer is null when an error has no cause, so it must be checked before the next line
  // follows it.
  ASSERT_NE(judged.error().error.cause(), nullptr);
  EXPECT_EQ(judged.error().error.cause()->message(),
            std::string("the statement's signature, checked against key ") + kTestPublicKey);
}

TEST(AnnouncementTrust, ExpiresAfterItsTimeAndAnHourOfTolerance) {
  struct Case {
    std::string name;
    std::uint64_t issued;
    std::uint64_t expires;
    std::string message;  // "believed", or the refusal
    // Kept apart from the message, so that a caller can tell an expiry, which may be waived, from
    // other refusals. A statement issued too far ahead is refused without it.
    bool expired;
  };
  // The pairs sit on either side of each limit. An expiry exactly 3600 seconds past is still
  // believed and 3601 is not, and the same holds for an issue time ahead of the clock. The last
  // case guards the arithmetic: adding 3600 to the largest 64-bit value would wrap round to 3599,
  // and a statement that never expires would look long expired.
  const Case cases[] = {
      {"within its time", kNow - 10, kNow + 10, "believed", false},
      {"expired within the tolerance", kNow - 7200, kNow - 3600, "believed", false},
      {"expired past it", kNow - 7200, kNow - 3601,
       "The announcement expired at 2027-01-15 06:59:59 UTC (its statement of serial 1 was "
       "issued at 2027-01-15 06:00:00 UTC; this machine's clock says 2027-01-15 08:00:00 UTC): "
       "the server may be stale or replaying an old announcement",
       true},
      // A clock far behind the publisher's.
      {"issued within the tolerance ahead", kNow + 3600, kNow + 7200, "believed", false},
      {"issued past it", kNow + 3601, kNow + 7200,
       "The statement was issued at 2027-01-15 09:00:01 UTC, more than an hour after this "
       "machine's clock (2027-01-15 08:00:00 UTC): this machine's clock, or the publisher's, is "
       "wrong",
       false},
      {"the end of time", 0, std::numeric_limits<std::uint64_t>::max(), "believed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateMetadata metadata = announcement({.issued = c.issued, .expires = c.expires});
    const auto judged = judge_announcement(metadata, kFresh, kClock, false);
    EXPECT_EQ(judged.ok() ? "believed" : judged.error().error.message(), c.message);
    EXPECT_EQ(!judged.ok() && judged.error().expired, c.expired);
    if (c.expired) {
      // Waived for one run, and said.
      const auto waived = judge_announcement(metadata, kFresh, kClock, true);
      ASSERT_TRUE(waived.ok());
      // The expected note is built from the refusal: its text up to ": the server", which keeps
      // the dates and the serial, followed by the waiver instead of the suspicion. The waiver is
      // expected as the last note.
      EXPECT_EQ(waived->notes.back(), c.message.substr(0, c.message.find(": the server")) +
                                          "; it is let through for this run, as asked");
    }
  }
}

TEST(AnnouncementTrust, ASerialBelowOneATrustedKeySignedIsRefusedWhoeverSignsIt) {
  // Only the first key has a serial here. The backup key has none, so its refusal below shows that
  // the floor is the highest serial of any trusted key and not a count kept for each signer.
  const TrustState seen{.keys = kKeys, .serials = {{kTestPublicKey, 9}}};
  const std::string replay =
      "The statement's serial 8 is lower than 9, which key d75a980182b10ab7 signed in an "
      "announcement this program verified before: the server may be stale or replaying an old "
      "announcement";
  EXPECT_EQ(refusal_of(announcement({.serial = 8}), seen), replay);
  // The backup key's older statement is refused as well.
  EXPECT_EQ(
      refusal_of(
          announcement({.serial = 8, .seed = kSecondSecretSeed, .public_key = kSecondPublicKey}),
          seen),
      replay);
  // The same announcement read again, and a later one, are believed; an
  // expired replay is refused for its serial, whatever --allow-expired says.
  EXPECT_EQ(refusal_of(announcement({.serial = 9}), seen), "believed");
  EXPECT_EQ(refusal_of(announcement({.serial = 10}), seen), "believed");
  // This expiry lies 8000 seconds back, well beyond the tolerance, but the last argument waives
  // it. What remains is the serial, which no option lifts.
  EXPECT_EQ(refusal_of(announcement({.serial = 8, .issued = kNow - 9000, .expires = kNow - 8000}),
                       seen, true),
            replay);
  const auto later = judge_announcement(announcement({.serial = 10}), seen, kClock, false);
  ASSERT_TRUE(later.ok());
  // The key's entry moves from 9 to 10 in place, so the next judgement with this state would
  // refuse 9.
  EXPECT_EQ(later->state.serials, (std::map<std::string, std::uint64_t>{{kTestPublicKey, 10}}));
}

TEST(AnnouncementTrust, AfterARotationARevokedKeyNeitherSignsNorHoldsTheFloor) {
  // What a leaked first key recorded: a serial that would lock the fleet out.
  const TrustState leaked{.keys = kKeys,
                          .serials = {{kTestPublicKey, std::numeric_limits<std::uint64_t>::max()},
                                      {kSecondPublicKey, 4}}};
  // Drops the first key, keeps the second and third, and adds the fourth. The two that stay can
  // sign for the old set, whose threshold is 2.
  const KeySet rotated{
      .version = 2, .threshold = 2, .keys = {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey}};
  SignedKeyDocument document{.document = key_document_text(rotated), .signatures = {}};
  for (const auto& [seed, key] : {std::pair{kSecondSecretSeed, kSecondPublicKey},
                                  std::pair{self_update_test::kThirdSecretSeed, kThirdPublicKey},
                                  std::pair{kFourthSecretSeed, kFourthPublicKey}}) {
    // The signature covers the exact bytes of the document's text, so the text must be final
    // before the first key signs it.
    document.signatures.push_back(
        {.key_id = key_id(key), .signature_hex = self_update_test::sign(document.document, seed)});
  }
  // The signer is known only through the attached document, so this is believed only if the key
  // set is updated before the signer is looked up. Serial 5 is also above the kept key's 4, but
  // far below the revoked key's, which must therefore no longer count.
  UpdateMetadata from_new_key =
      announcement({.serial = 5, .seed = kFourthSecretSeed, .public_key = kFourthPublicKey});
  from_new_key.key_documents = {document};
  const auto judged = judge_announcement(from_new_key, leaked, kClock, false);
  ASSERT_TRUE(judged.ok()) << judged.error().error.message();
  EXPECT_EQ(judged->state.keys, rotated);
  // The revoked key's serial is gone; the kept key's stays.
  EXPECT_EQ(judged->state.serials,
            (std::map<std::string, std::uint64_t>{{kSecondPublicKey, 4}, {kFourthPublicKey, 5}}));
  // The statement is well within its time, so this note does not come from a waived expiry. Its
  // wording is left unchecked.
  EXPECT_EQ(judged->notes.size(), 1U);

  // The leaked key's statement, now with the document, is refused.
  UpdateMetadata from_leaked_key = announcement({.serial = 6});
  from_leaked_key.key_documents = {document};
  EXPECT_EQ(refusal_of(from_leaked_key, leaked),
            "The statement is signed by key d75a980182b10ab7, which this program no longer trusts "
            "(it trusts fc51cd8e6218a1a3, 278117fc144c7234, ec172b93ad5e563b, key set version 2)");
  // Once the rotation is recorded, the key is one like any other it does not know.
  EXPECT_EQ(refusal_of(from_leaked_key, judged->state),
            "The statement is signed by key d75a980182b10ab7, which this program does not trust "
            "(it trusts fc51cd8e6218a1a3, 278117fc144c7234, ec172b93ad5e563b, key set version 2)");
}

// A rotation forgets the serials of the key it drops; without a floor, an
// older statement of a key that stays would be believed again once the
// chain is attached to it. The document's floor keeps it out.
TEST(AnnouncementTrust, ARotationsSerialFloorKeepsOlderStatementsOfTheKeysThatStayOut) {
  // Before the rotation the first key's 100 keeps out every lower serial. Once that key is
  // dropped, only the second key's 10 is left, and serials from 10 to 99 would pass again.
  const TrustState seen{.keys = kKeys, .serials = {{kTestPublicKey, 100}, {kSecondPublicKey, 10}}};
  // Builds the same signed change of keys each time, differing only in its floor. The floor is
  // part of the key set and so of the signed text, which is why each floor needs fresh signatures.
  const auto rotation = [](std::uint64_t floor) {
    const KeySet rotated{.version = 2,
                         .threshold = 2,
                         .keys = {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey},
                         .serial_floor = floor};
    SignedKeyDocument document{.document = key_document_text(rotated), .signatures = {}};
    for (const auto& [seed, key] : {std::pair{kSecondSecretSeed, kSecondPublicKey},
                                    std::pair{self_update_test::kThirdSecretSeed, kThirdPublicKey},
                                    std::pair{kFourthSecretSeed, kFourthPublicKey}}) {
      document.signatures.push_back(
          {.key_id = key_id(key),
           .signature_hex = self_update_test::sign(document.document, seed)});
    }
    return document;
  };
  UpdateMetadata old_by_second =
      announcement({.serial = 50, .seed = kSecondSecretSeed, .public_key = kSecondPublicKey});
  old_by_second.key_documents = {rotation(0)};
  // With floor 0 only the recorded 10 counts, and 50 is above it. This is the gap that the floor
  // of 100 closes in the next check, which starts from the same `seen`.
  EXPECT_EQ(refusal_of(old_by_second, seen), "believed");
  old_by_second.key_documents = {rotation(100)};
  EXPECT_EQ(refusal_of(old_by_second, seen),
            "The statement's serial 50 is lower than 100, below which key set version 2 believes "
            "no serial: the server may be stale or replaying an old announcement");
  // A serial equal to the floor is believed, as one equal to a recorded serial is; only lower ones
  // are refused.
  UpdateMetadata next_by_second =
      announcement({.serial = 100, .seed = kSecondSecretSeed, .public_key = kSecondPublicKey});
  next_by_second.key_documents = {rotation(100)};
  const auto judged = judge_announcement(next_by_second, seen, kClock, false);
  ASSERT_TRUE(judged.ok()) << judged.error().error.message();
  // The floor becomes part of the recorded key set, so it outlives the document that brought it.
  // The check below relies on that: it passes no document and no serials, and 99 is still refused.
  EXPECT_EQ(judged->state.keys.serial_floor, 100U);
  // Recorded, the floor holds without the document (and without a serial).
  EXPECT_EQ(
      refusal_of(
          announcement({.serial = 99, .seed = kSecondSecretSeed, .public_key = kSecondPublicKey}),
          TrustState{.keys = judged->state.keys, .serials = {}}),
      "The statement's serial 99 is lower than 100, below which key set version 2 believes "
      "no serial: the server may be stale or replaying an old announcement");
}

TEST(AnnouncementTrust, ABuildOfANewerKeySetStartsFromIt) {
  const TrustState recorded{.keys = kKeys, .serials = {{kTestPublicKey, 3}, {kSecondPublicKey, 2}}};
  // No signatures are involved here: this set stands for the one built into the program and is
  // taken because its version is higher than the recorded one.
  const KeySet newer{.version = 2, .threshold = 1, .keys = {kSecondPublicKey}};
  // Serials are carried over only for keys in the new set, as after a rotation: the second key
  // keeps its 2 and the first key's 3 is dropped.
  EXPECT_EQ(starting_trust(recorded, newer),
            (TrustState{.keys = newer, .serials = {{kSecondPublicKey, 2}}}));
  // An older build's set does not undo what the state adopted.
  EXPECT_EQ(starting_trust(TrustState{.keys = newer, .serials = {}}, kKeys).keys, newer);
  // With nothing recorded yet, trust begins with the built-in keys and no serials.
  EXPECT_EQ(starting_trust(std::nullopt, kKeys), kFresh);
}

}  // namespace
}  // namespace self_update
