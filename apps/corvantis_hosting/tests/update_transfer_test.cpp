// The other ways to download an update, end to end: announcements with a
// patch from this version's program and the compressed image, made by the
// signing tool and served to a copy of the program, for each way a transfer
// can work, fail or be forged. Every run ends with the next version in
// place or the program untouched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "process.hpp"
#include "test_server.hpp"
#include "update_fixture.hpp"
#include "web_orvik_engine/sha256.hpp"

namespace {

using namespace update_fixture;  // NOLINT(google-build-using-namespace): the fixture's words

// Each test has the signing tool write its transfers into served_, gives their bytes to a
// TestServer as routes, runs the program's update against /latest.json, and then reads its output,
// the two program files and the server's list of requests. The last test needs no server, as it
// looks at the tool's refusals alone.
class UpdateTransfer : public Update {
 protected:
  // The base is set up first here and torn down last below, so served_ exists strictly within the
  // life of the base's own files.
  void SetUp() override {
    Update::SetUp();
    served_ = self_update_test::make_scratch_folder("corvantis-transfers");
  }
  void TearDown() override {
    fs::remove_all(served_);
    Update::TearDown();
  }

  // The announcement of the next version at `image_url`, with the
  // compressed image and patches from `bases`, written into served_.
  std::string announcement_with_transfers(const std::string& image_url,
                                          const std::vector<fs::path>& bases) {
    // The URL becomes part of what is signed, so a test must have its server running before it
    // calls this. Level 1 is the lowest the tool accepts, its range being 1 to 19.
    std::vector<std::string> words = {"--image",        (folder_ / "next").string(),
                                      "--version",      "0.2.0",
                                      "--url",          image_url,
                                      "--key",          (folder_ / "release.pem").string(),
                                      "--serial",       "1",
                                      "--transfer-dir", served_.string(),
                                      "--level",        "1"};
    // The option is repeated for each base, and an empty `bases` leaves it out, so that no patch
    // is asked for.
    for (const fs::path& base : bases) {
      words.insert(words.end(), {"--patch-from", base.string()});
    }
    const ProcessResult made = sign(words);
    // An EXPECT, because an ASSERT can't be used in a function that returns a value. A failed
    // signing is therefore reported here, and the test goes on with whatever the tool printed.
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return made.out;
  }

  // The name of the patch from this program that the signing tool writes
  // for the image served as "/next", served as "/" and that name.
  [[nodiscard]] std::string patch_name() const {
    // original_ is the digest of the program before the update, and its first 16 characters go
    // into the name: a digest that starts with 0123456789abcdef gives
    // next.from-0123456789abcdef.zst. Nothing is read from the disk, so this can be called before
    // the tool has run.
    return "next.from-" + original_.substr(0, 16) + ".zst";
  }
  // What the signing tool wrote for the image served as "/next".
  [[nodiscard]] std::string patch() const {
    // Read from the disk at each call, so announcement_with_transfers must have run first, with
    // program_ among its bases.
    return self_update_test::read_file(served_ / patch_name());
  }
  [[nodiscard]] std::string compressed() const {
    return self_update_test::read_file(served_ / "next.zst");
  }

  // The paths the server was asked for, in order, the announcement's aside.
  static std::vector<std::string> downloads(TestServer& server) {
    std::vector<std::string> paths;
    for (const self_update_test::SeenRequest& seen : server.requests_seen()) {
      // Repeats are kept: a patch asked for again after a break appears once for each request,
      // which the fallback test counts on.
      if (seen.path != "/latest.json") {
        paths.push_back(seen.path);
      }
    }
    return paths;
  }

  void expect_replaced() {
    // Both halves matter: the new bytes stand at the program's path, and the replaced program is
    // kept whole beside it under the .old name.
    EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
    EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);
  }

  // Where the signing tool writes the patches and the compressed image. The tests read the files
  // from here and hand the bytes to the server, so a route can also carry altered ones.
  fs::path served_;
};

TEST_F(UpdateTransfer, APatchFromTheRunningProgramIsAllThatMoves) {
  TestServer server(TestCertificates::get().localhost);
  const std::string announced = announcement_with_transfers(server.url("/next"), {program_});
  const std::string patch_path = "/" + patch_name();
  server.route("/latest.json", Route{.body = announced});
  // The image and the compressed image are routed as well, so a wrong choice of way would succeed
  // and show up in downloads() rather than fail for want of a route.
  server.route("/next", Route{.body = next_});
  server.route(patch_path, Route{.body = patch()});
  server.route("/next.zst", Route{.body = compressed()});
  // The premise of this test: the patch is the smallest way. If it doesn't hold, the expectations
  // below mean nothing, so the test stops here.
  ASSERT_LT(patch().size(), compressed().size());

  // --check names the way and its bytes, in its lines and its JSON.
  const ProcessResult checked = update(program_, server.url("/latest.json"), {"--check"});
  // A check that finds a newer version is expected to exit with 100, whereas the completed update
  // further down exits with 0.
  EXPECT_EQ(checked.exit_status, 100) << checked.err;
  EXPECT_NE(checked.out.find(fmt::format(
                "\nThe update would download the patch from v0.1.0: {} bytes of the image's {}\n",
                patch().size(), next_.size())),
            std::string::npos)
      << checked.out;
  const ProcessResult json = update(program_, server.url("/latest.json"), {"--check", "--json"});
  const boost::json::object report = boost::json::parse(json.out).as_object();
  EXPECT_EQ(report.at("download_way"), "patch from v0.1.0");
  // Three sizes are kept apart in the report: download_way_bytes is the size of the chosen
  // transfer, download_bytes that of the whole image, and downloaded_bytes is null because a check
  // moves nothing.
  EXPECT_EQ(report.at("download_way_bytes"), patch().size());
  EXPECT_EQ(report.at("download_bytes"), next_.size());
  EXPECT_TRUE(report.at("downloaded_bytes").is_null());
  // Neither check may have asked for more than the announcement. This has to come before the
  // update, since the server's list grows over its whole life.
  EXPECT_TRUE(downloads(server).empty());

  const ProcessResult updated = update(program_, server.url("/latest.json"));
  EXPECT_EQ(updated.err, "");
  // The whole output is compared, so an added or missing line fails. {0}, the patch's size, stands
  // in both the download line and the summary, while the verified size {2} is that of the image:
  // the integrity line speaks of the rebuilt program and not of the patch.
  EXPECT_EQ(
      updated.out,
      fmt::format("[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | "
                  "Mandatory: false\n"
                  "[OTA UPDATER] Securely downloading the patch from v0.1.0 for v0.2.0 ({0} "
                  "bytes) from {1}\n"
                  "[OTA UPDATER] SHA-256 integrity verified successfully for v0.2.0 ({2} "
                  "bytes)\n"
                  "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: {3}\n"
                  "corvantis-hosting 0.1.0 (standalone) was replaced by v0.2.0 ({0} bytes "
                  "downloaded, as the patch from v0.1.0), which runs from the next start; "
                  "the previous program is kept as {3}.old, and corvantis-hosting update "
                  "--rollback puts it back\n",
                  patch().size(), server.url(patch_path), next_.size(), program_.string()));
  EXPECT_EQ(updated.exit_status, 0);
  expect_replaced();
  EXPECT_EQ(downloads(server), std::vector<std::string>{patch_path});
}

TEST_F(UpdateTransfer, WithoutAPatchForThisProgramTheCompressedImageMoves) {
  // A patch from another build applies to no file here.
  const fs::path other = served_ / "other-base";
  // The base has to be a real program, because the tool refuses a file without an identity note,
  // as the last test shows with a shell script.
  fs::copy_file(CORVANTIS_HOSTING_PACKAGED_BINARY, other);
  TestServer server(TestCertificates::get().localhost);
  server.route("/latest.json",
               Route{.body = announcement_with_transfers(server.url("/next"), {other})});
  server.route("/next", Route{.body = next_});
  server.route("/next.zst", Route{.body = compressed()});

  // With --json the progress lines go to standard error and standard output holds the report
  // alone, which is why the download line is looked for in err and out is parsed whole.
  const ProcessResult updated = update(program_, server.url("/latest.json"), {"--json"});
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_NE(updated.err.find(fmt::format("[OTA UPDATER] Securely downloading the compressed image "
                                         "for v0.2.0 ({} bytes) from {}\n",
                                         compressed().size(), server.url("/next.zst"))),
            std::string::npos)
      << updated.err;
  const boost::json::object report = boost::json::parse(updated.out).as_object();
  EXPECT_EQ(report.at("state"), "replaced");
  EXPECT_EQ(report.at("download_way"), "compressed image");
  EXPECT_EQ(report.at("downloaded_bytes"), compressed().size());
  expect_replaced();
  // The announcement also offers the patch from the other build, which has no route here; a
  // request for it would appear in this list.
  EXPECT_EQ(downloads(server), std::vector<std::string>{"/next.zst"});
}

// A transfer that fails hands over to the next way, once each, in a line
// that says why; none of a transfer's bytes that its signed digest does not
// cover reaches the decoder.
TEST_F(UpdateTransfer, AFailedTransferFallsBackToTheNextWay) {
  TestServer server(TestCertificates::get().localhost);
  // Signed once for all the cases below. They change what the server sends and leave the signed
  // sizes and digests as they are.
  const std::string announced = announcement_with_transfers(server.url("/next"), {program_});
  const std::string patch_path = "/" + patch_name();
  server.route("/latest.json", Route{.body = announced});
  server.route("/next", Route{.body = next_});
  std::string corrupt_patch = patch();
  // One flipped bit leaves the length as signed, so a check of the size can't notice it and the
  // digest has to.
  corrupt_patch[corrupt_patch.size() / 2] ^= 1;
  std::string corrupt_compressed = compressed();
  corrupt_compressed[100] ^= 1;
  const std::string from_patch =
      "[OTA UPDATER] The patch from v0.1.0 cannot be used, so the compressed image is downloaded "
      "instead: ";
  const std::string from_compressed =
      "[OTA UPDATER] The compressed image cannot be used, so the image is downloaded instead: ";
  struct Case {
    std::string name;
    Route patch;
    Route compressed;
    std::vector<std::string> lines;  // the fallbacks' lines, in order
    std::vector<std::string> downloads;
  };
  // Two cases test the signed length from both sides. The patch that runs on has 1 << 20, or
  // 1048576, extra bytes and is sent chunked, so no total is stated beforehand and the limit must
  // be kept while reading. The other states a single byte too many and is refused on that
  // statement. The last case expects three requests for the patch before the fallback.
  const Case cases[] = {
      {"a corrupt patch",
       {.body = corrupt_patch},
       {.body = compressed()},
       {from_patch + fmt::format("the patch from v0.1.0's SHA-256 is {}, not the ",
                                 web_orvik_engine::sha256_hex(corrupt_patch))},
       {patch_path, "/next.zst"}},
      {"a corrupt compressed image after a missing patch",
       {.status = 404},
       {.body = corrupt_compressed},
       {from_patch + "Update server returned HTTP error: 404 Not Found",
        from_compressed + "the compressed image's SHA-256 is "},
       {patch_path, "/next.zst", "/next"}},
      // A hostile server streams past the signed length: cut there.
      {"a patch that runs on",
       {.body = patch() + std::string(1 << 20U, 'x'),
        .framing = self_update_test::Framing::kChunked},
       {.status = 500},
       {from_patch + fmt::format("The patch from v0.1.0 ran past the {} bytes of its signed "
                                 "statement. Download aborted.",
                                 patch().size()),
        from_compressed + "Update server returned HTTP error: 500 Internal Server Error"},
       {patch_path, "/next.zst", "/next"}},
      {"a server that states more than was signed",
       {.body = patch(), .announced_length = patch().size() + 1},
       {.body = compressed()},
       {from_patch + fmt::format("The server states {} bytes for the patch from v0.1.0, more than "
                                 "the {} bytes of its signed statement",
                                 patch().size() + 1, patch().size())},
       {patch_path, "/next.zst"}},
      // Asked for again from where it broke off, the server starts over
      // and breaks off again.
      {"a patch that cannot be had whole",
       {.body = patch(), .cut_after = 1000},
       {.body = compressed()},
       {"[OTA UPDATER] The download of the patch from v0.1.0 broke off after ",
        "[OTA UPDATER] The server did not continue the patch from v0.1.0 at byte ",
        from_patch + "the download of the patch from v0.1.0 could not be resumed: the server "
                     "answered 200 "},
       {patch_path, patch_path, patch_path, "/next.zst"}},
  };
  // Read before the first case replaces the program, since after that run program_ holds the next
  // version and has nothing left to update.
  const std::string original = self_update_test::read_file(program_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This version's program again, as a new machine has it.
    fs::remove(program_);
    // Without this, expect_replaced could be satisfied by the copy that the case before left
    // behind. When there is no such file, as a first run may find, fs::remove just returns false.
    fs::remove(folder_ / "corvantis-hosting.old");
    write_file(program_, original, fs::perms::owner_all);
    server.route(patch_path, c.patch);
    server.route("/next.zst", c.compressed);
    // One server serves all the cases, so its list keeps growing and each case looks at its own
    // tail. The first case makes 2 downloads, so the second starts at index 2 and, with its 3,
    // ends at 5.
    const std::size_t before = downloads(server).size();
    const ProcessResult updated = update(program_, server.url("/latest.json"));
    EXPECT_EQ(updated.exit_status, 0) << updated.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search starts where the line before was found, so the lines must come in the order
      // given and not merely be present.
      at = updated.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\nin\n" << updated.out;
      // After a miss `at` is npos. Moved back to the end of the output, it lets the loop go on,
      // and the lines that follow are reported as missing too.
      at = std::min(at, updated.out.size());
    }
    expect_replaced();
    const std::vector<std::string> asked = downloads(server);
    EXPECT_EQ(
        std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
        c.downloads);
  }
}

// On a terminal the progress line counts the transfer's bytes and says what
// it is.
TEST_F(UpdateTransfer, TheProgressLineNamesTheTransfer) {
  TestServer server(TestCertificates::get().localhost);
  const std::string patch_path = "/" + patch_name();
  server.route("/latest.json",
               Route{.body = announcement_with_transfers(server.url("/next"), {program_})});
  // No other transfer has a route here, so an update that succeeds must have used the patch.
  server.route(patch_path, Route{.body = patch()});
  const ProcessResult shown =
      on_a_terminal(program_.string() + " update --from " + server.url("/latest.json"));
  EXPECT_EQ(shown.exit_status, 0) << shown.out;
  // The line counts in units of 1024 * 1024 bytes with one decimal: a patch of 1572864 bytes would
  // read "1.5 MiB of 1.5 MiB".
  const double mebibytes = static_cast<double>(patch().size()) / (1024.0 * 1024.0);
  // The carriage return and the escape sequence go back to the start of the line and clear it, so
  // each state of the progress overwrites the last. The text sought stops at the comma, leaving
  // what follows it unchecked.
  EXPECT_NE(
      shown.out.find(fmt::format("\r\x1b[Kpatch from v0.1.0:  100% {:.1f} MiB of {:.1f} MiB, ",
                                 mebibytes, mebibytes)),
      std::string::npos)
      << shown.out;
  expect_replaced();
}

// A connection cut mid-body is resumed from the bytes held, whichever way
// is being downloaded.
TEST_F(UpdateTransfer, ACutConnectionIsResumedWhereItBrokeOff) {
  TestServer server(TestCertificates::get().localhost);
  const std::string patch_path = "/" + patch_name();
  server.route("/latest.json",
               Route{.body = announcement_with_transfers(server.url("/next"), {program_})});
  // The first answer breaks off after 300000 bytes, so the patch must be longer than that for a
  // cut to happen. The second honours a range: of a 400000-byte patch with 300000 bytes held, it
  // would have 100000 left to send.
  server.route_in_turn(patch_path,
                       {Route{.body = patch(), .headers = {"ETag: \"p1\""}, .cut_after = 300000},
                        Route{.body = patch(), .ranged = true}});
  const ProcessResult updated = update(program_, server.url("/latest.json"));
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_NE(
      updated.out.find("[OTA UPDATER] The download of the patch from v0.1.0 broke off after "),
      std::string::npos)
      << updated.out;
  // A resumed transfer is still the same way, so no fallback line may appear.
  EXPECT_EQ(updated.out.find("cannot be used"), std::string::npos) << updated.out;
  expect_replaced();
  const std::vector<self_update_test::SeenRequest> seen = server.requests_seen();
  // The announcement, the patch that was cut, and its continuation. An ASSERT, because seen[2] is
  // read next and would be out of bounds in a shorter list.
  ASSERT_EQ(seen.size(), 3U);
  ASSERT_TRUE(seen[2].range.has_value());
  // The continuation carries the ETag of the first answer in If-Range. By HTTP's rules the server
  // then sends the rest only if the file is unchanged, and otherwise the whole file, so halves of
  // two different files are not joined.
  EXPECT_EQ(seen[2].if_range, "\"p1\"");
  // What moved is the patch and no byte twice.
  EXPECT_NE(updated.out.find(
                fmt::format("({} bytes downloaded, as the patch from v0.1.0)", patch().size())),
            std::string::npos)
      << updated.out;
}

// `words` with `option` given `value`: in place of its value when it is
// there already.
std::vector<std::string> with_option(std::vector<std::string> words, const std::string& option,
                                     const std::string& value) {
  // `words` is a copy, so the caller's list stays as it was. --patch-from is added even when
  // present, because the tool takes several bases: the case that names program_ twice depends on
  // it. Any other option found must have its value right after it, since that next word is
  // overwritten.
  const auto at = std::find(words.begin(), words.end(), option);
  if (at != words.end() && option != "--patch-from") {
    *(at + 1) = value;
  } else {
    words.insert(words.end(), {option, value});
  }
  return words;
}

// What the signing tool refuses to make, before it writes anything.
TEST_F(UpdateTransfer, TheSigningToolMakesOnlyTransfersThatRebuildTheImage) {
  // Executable but without an identity note, so it serves as a base that is no program. It lies in
  // served_ itself, which is why the listing after each refusal is expected to hold just this
  // name.
  const fs::path script = served_ / "script";
  write_file(script, "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  // --transfer-dir is left out, so that one case can give a patch base without it; the others add
  // it themselves.
  const std::vector<std::string> head = {"--image",   (folder_ / "next").string(),
                                         "--version", "0.2.0",
                                         "--url",     "https://updates.example/next",
                                         "--key",     (folder_ / "release.pem").string(),
                                         "--serial",  "1"};
  const std::string dir = served_.string();
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The URL cases follow from how names are made: adding .zst to next?v=2 would change the query
  // instead of the file name, and a URL that ends in / has an empty last segment to add to.
  const Case cases[] = {
      {{"--transfer-dir", dir, "--patch-from", (folder_ / "next").string()},
       "corvantis-update-sign: --patch-from " + (folder_ / "next").string() +
           " is the image itself\n"},
      {{"--transfer-dir", dir, "--patch-from", program_.string(), "--patch-from",
        program_.string()},
       "corvantis-update-sign: --patch-from " + program_.string() + " is an image given before\n"},
      {{"--transfer-dir", dir, "--patch-from", script.string()},
       "corvantis-update-sign: --patch-from " + script.string() +
           " is no program image (it has no identity note)\n"},
      {{"--transfer-dir", dir, "--patch-from", served_.string()},
       "corvantis-update-sign: the earlier image " + served_.string() +
           " is not a regular file, so no program\n"},
      {{"--patch-from", program_.string()},
       "corvantis-update-sign: --patch-from requires --transfer-dir\n"},
      {{"--transfer-dir", dir, "--level", "20"},
       "corvantis-update-sign: --level: Value 20 not in range 1 to 19\n"},
      {{"--transfer-dir", dir, "--url", "https://updates.example/next?v=2"},
       "corvantis-update-sign: the URL https://updates.example/next?v=2 has a query or a "
       "fragment, or ends in /: the transfers' URLs are made by adding to its last segment\n"},
      {{"--transfer-dir", dir, "--url", "https://updates.example/dl/"},
       "corvantis-update-sign: the URL https://updates.example/dl/ has a query or a fragment, or "
       "ends in /: the transfers' URLs are made by adding to its last segment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> words = head;
    // The words are pairs of an option and its value, so the step is two: four words are taken at
    // 0 and 2. A last word without a partner would be passed over.
    for (std::size_t at = 0; at + 1 < c.words.size(); at += 2) {
      words = with_option(words, c.words[at], c.words[at + 1]);
    }
    const ProcessResult refused = sign(words);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(refused.out, "");
    // The refusal must come before the first write, so the folder still holds just the script. The
    // folder for the collisions is made after this loop, or it would be listed here as well.
    EXPECT_EQ(self_update_test::folder_entries(served_), std::vector<std::string>{"script"});
  }

  // No transfer takes the place of a file that the run reads or writes, and
  // a refusal writes none: each case in a folder of its own, where the
  // patch would be written before the file in the way.
  struct Collision {
    std::string name;
    std::string planted;  // what is put at the compressed image's name: "key", "base"
    std::vector<std::string> words;
    std::string err;
  };
  const fs::path folder = served_ / "collide";
  // The image is called next, so its compressed form goes to next.zst, and each case gives that
  // path a second role. The key replaces the one in the common words, while the earlier image is
  // added as a second base after program_. For the announcement nothing is planted, as there the
  // clash is between two outputs of the same run.
  const Collision collisions[] = {
      {"the key",
       "key",
       {"--key", (folder / "next.zst").string()},
       "corvantis-update-sign: the output " + (folder / "next.zst").string() +
           " is the key itself\n"},
      {"an earlier image",
       "base",
       {"--patch-from", (folder / "next.zst").string()},
       "corvantis-update-sign: the output " + (folder / "next.zst").string() +
           " is the earlier image itself\n"},
      {"the announcement",
       "",
       {"--output", (folder / "next.zst").string()},
       "corvantis-update-sign: the transfer " + (folder / "next.zst").string() +
           " would be written over the announcement\n"},
  };
  for (const Collision& c : collisions) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case; on the first round there is nothing to remove, which
    // remove_all accepts.
    fs::remove_all(folder);
    fs::create_directory(folder);
    if (c.planted == "key") {
      // A copy of the real key, so the run can't be refused for an unusable key and has to reach
      // the check of its outputs.
      fs::copy_file(folder_ / "release.pem", folder / "next.zst");
    } else if (c.planted == "base") {
      // A different build from program_, which is already a base in the common words: the same
      // image again would be refused as given before, and the clash of paths would go untested.
      fs::copy_file(CORVANTIS_HOSTING_PACKAGED_BINARY, folder / "next.zst");
    }
    // program_ is a base in all the cases, so there is a patch that a late refusal would already
    // have written into the folder.
    std::vector<std::string> words = {"--image",        (folder_ / "next").string(),
                                      "--version",      "0.2.0",
                                      "--url",          "https://updates.example/next",
                                      "--key",          (folder_ / "release.pem").string(),
                                      "--serial",       "1",
                                      "--transfer-dir", folder.string(),
                                      "--level",        "1",
                                      "--patch-from",   program_.string()};
    for (std::size_t at = 0; at + 1 < c.words.size(); at += 2) {
      words = with_option(words, c.words[at], c.words[at + 1]);
    }
    // Listed after planting, so the file in the way is part of what must remain.
    const std::vector<std::string> before = self_update_test::folder_entries(folder);
    // The listing compares names alone, and an overwritten file would keep its name, so the
    // planted file's digest is compared as well.
    const std::string planted = c.planted.empty() ? "" : digest_of(folder / "next.zst");
    const ProcessResult refused = sign(words);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(self_update_test::folder_entries(folder), before);
    if (!c.planted.empty()) {
      EXPECT_EQ(digest_of(folder / "next.zst"), planted);
    }
  }
}

}  // namespace
