// Key documents and the walk along their chain: what a document must be,
// who must sign it, and what a program trusts afterwards.
#include "self_update/key_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"

namespace self_update {
namespace {

using self_update_test::kFourthPublicKey;
using self_update_test::kFourthSecretSeed;
using self_update_test::kSecondPublicKey;
using self_update_test::kSecondSecretSeed;
using self_update_test::kTestPublicKey;
using self_update_test::kTestSecretSeed;
using self_update_test::kThirdPublicKey;
using self_update_test::kThirdSecretSeed;

// The walks below start from this set. The order of the keys matters: refusals list the key ids of
// version 1 in this order, so changing it changes the expected texts.
const KeySet kFirst{
    .version = 1, .threshold = 2, .keys = {kTestPublicKey, kSecondPublicKey, kThirdPublicKey}};

// A document of `set`, signed with each seed of `seeds` (one signature per
// entry, so a seed given twice signs twice), under each seed's own key id
// unless `ids` names others.
SignedKeyDocument signed_by(const KeySet& set, const std::vector<const char*>& seeds,
                            const std::vector<std::string>& ids = {}) {
  // Keyed by std::string so that seeds are matched by their text and not by the address of the
  // literal. A new seed needs its pair here, since at() throws for one that is not listed.
  static const std::map<std::string, std::string> key_of_seed = {
      {kTestSecretSeed, kTestPublicKey},
      {kSecondSecretSeed, kSecondPublicKey},
      {kThirdSecretSeed, kThirdPublicKey},
      {kFourthSecretSeed, kFourthPublicKey}};
  // The signatures cover this exact text, so a test that wants another version or floor changes
  // the KeySet before calling this function. Changing the text afterwards would make each
  // signature invalid.
  SignedKeyDocument document{.document = key_document_text(set), .signatures = {}};
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // A list of ids shorter than the seeds leaves the remaining signatures under their true ids.
    // With the seeds {test, test, fourth} and the second key's id at index 1, the second signature
    // is made by the test key but filed as the second key's.
    document.signatures.push_back(
        {.key_id = i < ids.size() ? ids[i] : key_id(key_of_seed.at(seeds[i])),
         .signature_hex = self_update_test::sign(document.document, seeds[i])});
  }
  return document;
}

// The second set: the first key dropped, a new one added.
const KeySet kRotated{
    .version = 2, .threshold = 2, .keys = {kSecondPublicKey, kThirdPublicKey, kFourthPublicKey}};

TEST(KeyDocument, ReadsWhatIsWrittenAndRefusesWhatCannotBeTrusted) {
  // Writing and reading back must give an equal set, otherwise the signer and the reader of a
  // document could disagree on what was signed.
  const UpdateResult<KeySet> read = parse_key_document(key_document_text(kRotated));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, kRotated);
  // The text is pinned to the byte, because signatures are made over it: the order of the lines,
  // the order of the keys as in the set, and the line break after the last key.
  EXPECT_EQ(key_document_text(kFirst),
            std::string("corvantis-hosting keys 1\nversion 1\nthreshold 2\nkey ") + kTestPublicKey +
                "\nkey " + kSecondPublicKey + "\nkey " + kThirdPublicKey + "\n");

  struct Case {
    std::string text;
    std::string message;
  };
  const std::string head = "corvantis-hosting keys 1\n";
  const std::string key = std::string("key ") + kTestPublicKey + "\n";
  const Case cases[] = {
      {head + "version 2\nthreshold 1\n", "the key document has no line for key"},
      {head + "version 2\n" + key, "the key document has no line for threshold"},
      {head + "version 2\nthreshold 2\n" + key,
       "key set version 2 has the threshold 2, not one from 1 to its 1 keys"},
      {head + "version 2\nthreshold 0\n" + key,
       "key set version 2 has the threshold 0, not one from 1 to its 1 keys"},
      {head + "version 0\nthreshold 1\n" + key, "a key set's version is 1 or more, not 0"},
      {head + "version 2\nthreshold 1\n" + key + key,
       "key set version 2 lists key d75a980182b10ab7 twice"},
      {head + "version 2\nthreshold 1\nkey "
              "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A\n",
       "key set version 2 lists a key that is not 64 lower-case hex digits: "
       "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"},
      {head + "version 2\nversion 3\nthreshold 1\n" + key,
       "the key document names version twice (line 3)"},
      {"corvantis-hosting statement 1\nversion 2\n",
       "the key document does not begin with the line \"corvantis-hosting keys 1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UpdateResult<KeySet> refused = parse_key_document(c.text);
    // Has to end the test when a text is accepted, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(KeyChain, AdoptsEachNextDocumentSignedByAThresholdAndByTheKeysItAdds) {
  const std::string refused_head =
      "Key document version 2 is refused, and the keys of version 1 stay trusted: ";
  struct Case {
    std::string name;
    std::vector<SignedKeyDocument> chain;
    KeySet adopted;
    std::vector<std::string> notes;
  };
  // A key id is the first 16 hex digits of the public key. The trusted keys stand in the new
  // document's order, and the last part is what version 1 had and version 2 lacks: the test key.
  const std::string adopted_note =
      "Adopted key document version 2: keys fc51cd8e6218a1a3, 278117fc144c7234, ec172b93ad5e563b "
      "(threshold 2); no longer trusted: d75a980182b10ab7";
  // To be adopted, version 2 needs two signatures by keys of version 1 and one by the fourth key,
  // which it adds. In "one of three" there are two valid signatures, but the fourth key is not in
  // version 1, so the count is 1. The skipped version has enough signatures and still fails,
  // because 3 is not 1 + 1. The unreadable document is named by its place in the chain, as no
  // version could be read from it.
  const Case cases[] = {
      {"no documents", {}, kFirst, {}},
      // The document of version 1 is the one the build knows: passed over.
      {"only the known version", {signed_by(kFirst, {})}, kFirst, {}},
      {"two of three and the added key",
       {signed_by(kFirst, {}),
        signed_by(kRotated, {kTestSecretSeed, kThirdSecretSeed, kFourthSecretSeed})},
       kRotated,
       {adopted_note}},
      // The dropped key's signature counts: it was trusted until now.
      {"the lost key's two partners are enough",
       {signed_by(kRotated, {kSecondSecretSeed, kThirdSecretSeed, kFourthSecretSeed})},
       kRotated,
       {adopted_note}},
      {"one of three",
       {signed_by(kRotated, {kTestSecretSeed, kFourthSecretSeed})},
       kFirst,
       {refused_head + "it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                       "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2"}},
      {"one key signing twice counts once",
       {signed_by(kRotated, {kTestSecretSeed, kTestSecretSeed, kFourthSecretSeed})},
       kFirst,
       {refused_head + "it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                       "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2"}},
      // A signature filed under another key's id proves nothing of that key.
      {"a signature under another id",
       {signed_by(kRotated, {kTestSecretSeed, kTestSecretSeed, kFourthSecretSeed},
                  {key_id(kTestPublicKey), key_id(kSecondPublicKey), key_id(kFourthPublicKey)})},
       kFirst,
       {refused_head + "it is signed by 1 of the keys of version 1 (d75a980182b10ab7, "
                       "fc51cd8e6218a1a3, 278117fc144c7234), and needs 2"}},
      {"the added key did not sign",
       {signed_by(kRotated, {kTestSecretSeed, kSecondSecretSeed})},
       kFirst,
       {refused_head + "key ec172b93ad5e563b, which it adds, did not sign it"}},
      {"a skipped version",
       {signed_by(KeySet{.version = 3, .threshold = 2, .keys = kRotated.keys},
                  {kTestSecretSeed, kSecondSecretSeed, kFourthSecretSeed})},
       kFirst,
       {"Key document version 3 is refused, and the keys of version 1 stay trusted: it does not "
        "follow version 1 (a document is one version more than the one before it)"}},
      {"an unreadable document",
       {SignedKeyDocument{.document = "keys\n", .signatures = {}}},
       kFirst,
       {"Key document 1 of the announcement is refused: the key document does not begin with the "
        "line \"corvantis-hosting keys 1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainWalk walk = walk_key_chain(kFirst, c.chain);
    EXPECT_EQ(walk.adopted, c.adopted);
    EXPECT_EQ(walk.notes, c.notes);
    // A walk counts as stopped when it left a note without adopting anything. Passing over a known
    // version leaves no note, so "only the known version" expects false, while "one of three"
    // expects true.
    EXPECT_EQ(walk.stopped, c.adopted == kFirst && !c.notes.empty());
  }
}

// A document's serial floor is read, written, and never lowered along the
// walk.
TEST(KeyChain, TheSerialFloorOfADocumentOnlyRises) {
  KeySet floored = kRotated;
  floored.serial_floor = 40;
  EXPECT_TRUE(key_document_text(floored).ends_with("serial_floor 40\n"));
  EXPECT_EQ(parse_key_document(key_document_text(floored)).value(), floored);
  // A set without a floor writes no such line, so its text, and with it any signature over it, is
  // the same as that of a document that knows no floors.
  EXPECT_EQ(key_document_text(kRotated).find("serial_floor"), std::string::npos);

  // The floor of 7 is below the 40 that version 2 sets. The second and fourth keys meet version
  // 2's threshold, and version 3 adds no key, so no further signature is needed.
  const KeySet third{.version = 3, .threshold = 1, .keys = {kFourthPublicKey}, .serial_floor = 7};
  const ChainWalk walk = walk_key_chain(
      kFirst,
      std::vector{signed_by(floored, {kSecondSecretSeed, kThirdSecretSeed, kFourthSecretSeed}),
                  signed_by(third, {kSecondSecretSeed, kFourthSecretSeed})});
  EXPECT_EQ(walk.adopted.version, 3U);
  // The higher of the two floors stays: 40, not the 7 of the document adopted last. The second
  // note below therefore mentions no floor.
  EXPECT_EQ(walk.adopted.serial_floor, 40U);
  EXPECT_EQ(walk.notes,
            (std::vector<std::string>{
                "Adopted key document version 2: keys fc51cd8e6218a1a3, 278117fc144c7234, "
                "ec172b93ad5e563b (threshold 2); no longer trusted: d75a980182b10ab7; no serial "
                "below 40 is believed",
                "Adopted key document version 3: keys ec172b93ad5e563b (threshold 1); no longer "
                "trusted: fc51cd8e6218a1a3, 278117fc144c7234"}));
}

TEST(KeyChain, WalksOnFromWhatItKnowsAndNeverBack) {
  // Only the fourth key is left. Its document is signed by the second and fourth keys, of which
  // version 1 knows only the second, so a walk from version 1 reaches it only by adopting version
  // 2 first.
  const KeySet third{.version = 3, .threshold = 1, .keys = {kFourthPublicKey}};
  const std::vector<SignedKeyDocument> chain = {
      signed_by(kFirst, {kTestSecretSeed, kSecondSecretSeed, kThirdSecretSeed}),
      signed_by(kRotated, {kSecondSecretSeed, kThirdSecretSeed, kFourthSecretSeed}),
      signed_by(third, {kSecondSecretSeed, kFourthSecretSeed})};
  // Two steps from version 1; one from version 2; none from version 3.
  EXPECT_EQ(walk_key_chain(kFirst, chain).adopted, third);
  // One note for each adoption. The document of version 1 is passed over without one.
  EXPECT_EQ(walk_key_chain(kFirst, chain).notes.size(), 2U);
  EXPECT_EQ(walk_key_chain(kRotated, chain).adopted, third);
  // A chain that ends at the version already known is the normal case of a program that is up to
  // date, so it must stay silent, unlike the shorter chain below.
  const ChainWalk known = walk_key_chain(third, chain);
  EXPECT_EQ(known.adopted, third);
  EXPECT_TRUE(known.notes.empty());
  // A stale announcement's chain changes nothing, and says so.
  const ChainWalk stale = walk_key_chain(third, std::vector(chain.begin(), chain.begin() + 2));
  EXPECT_EQ(stale.adopted, third);
  EXPECT_EQ(stale.notes, std::vector<std::string>{
                             "The announcement's key documents end at version 2, older than "
                             "version 3 that this program knows: nothing changes"});
  // The publisher's own check of the whole chain.
  const UpdateResult<KeySet> verified = verify_key_chain(chain);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(*verified, third);
  const std::vector<SignedKeyDocument> unsigned_first = {signed_by(kFirst, {kTestSecretSeed})};
  const UpdateResult<KeySet> refused = verify_key_chain(unsigned_first);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Key document version 1 is signed by 1 of its 3 keys, and needs all of them");
}

}  // namespace
}  // namespace self_update
