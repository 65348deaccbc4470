// The release path end to end: corvantis-update-sign signs the next
// version's program, a loopback HTTPS server with a test CA serves it and its
// announcement, and a copy of this version's program updates itself with
// `update`. Both programs trust the test key of the debug build.
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "process.hpp"
#include "self_update/elf_note.hpp"
#include "statement_fixture.hpp"
#include "test_server.hpp"
#include "update_fixture.hpp"
#include "web_orvik_engine/sha256.hpp"

namespace {

using namespace update_fixture;  // NOLINT(google-build-using-namespace): the fixture's words
using self_update_test::AnswerGate;

// An announced version that is not newer, however it is written, is up to
// date: status 0, the program untouched, and no request for the image. The
// announced text is shown with its control and bidirectional characters
// escaped.
TEST_F(Update, AVersionThatIsNotNewerIsUpToDateAndDownloadsNothing) {
  TestServer server(TestCertificates::get().localhost);
  const std::string image_url = server.url("/corvantis-hosting");
  server.route("/corvantis-hosting", Route{.body = next_});
  struct Case {
    std::string version;
    std::string shown;
  };
  // Versions as JSON writes them, and as the line shows them.
  const Case cases[] = {
      {"0.0.9", "v0.0.9"},
      {"0.1", "v0.1"},
      {"0.1.0", "v0.1.0"},
      {"0.1.0\\u202e\\u2066", "v0.1.0\\u{202e}\\u{2066}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    server.route("/latest.json",
                 Route{.body = with_statement(fmt::format(
                           R"({{"version_available": "{}", "download_url": "{}", "sha256": "{}"}})",
                           c.version, image_url, kNoDigest))});
    const int served = server.requests_served();
    const ProcessResult result = update(program_, server.url("/latest.json"));
    EXPECT_EQ(result.out,
              "corvantis-hosting 0.1.0 (standalone) is up to date (announced: " + c.shown + ")\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(server.requests_served(), served + 1);  // the announcement alone
    expect_untouched();
  }
  // No statement can carry a version with a control character, so no
  // announcement of one is believed; the refusal shows it escaped.
  for (const Case& c : {Case{" v0.1.0.0\\n", "v v0.1.0.0\\x0a"},
                        Case{"0.0.9\\u001b[31m\\u0085", "v0.0.9\\x1b[31m\\x85"}}) {
    SCOPED_TRACE(c.version);
    server.route("/latest.json",
                 Route{.body = with_statement(fmt::format(
                           R"({{"version_available": "{}", "download_url": "{}", "sha256": "{}"}})",
                           c.version, image_url, kNoDigest))});
    const ProcessResult result = update(program_, server.url("/latest.json"));
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("[OTA UPDATER] Update " + c.shown +
                                       " refused before download: The announcement's signed "
                                       "statement cannot be read\n"))
        << result.err;
    EXPECT_EQ(result.exit_status, 1);
    expect_untouched();
  }
}

TEST_F(Update, ReplacesTheProgramWithTheSignedNextVersionOnce) {
  TestServer server(TestCertificates::get().localhost);
  const std::string image_url = server.url("/corvantis-hosting-0.2.0");
  server.route("/corvantis-hosting-0.2.0", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(image_url)});

  const ProcessResult updated = update(program_, server.url("/latest.json"));
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(
      updated.out,
      fmt::format("[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | "
                  "Mandatory: false\n"
                  "[OTA UPDATER] Securely downloading update binary v0.2.0 from {0}\n"
                  "[OTA UPDATER] SHA-256 integrity verified successfully for v0.2.0 ({1} "
                  "bytes)\n"
                  "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: {2}\n"
                  "corvantis-hosting 0.1.0 (standalone) was replaced by v0.2.0 ({1} bytes "
                  "downloaded, as the image), which runs from the next start; the previous "
                  "program is kept as {2}.old, and "
                  "corvantis-hosting update --rollback puts it back\n",
                  image_url, next_.size(), program_.string()));
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);

  // The new program knows itself, and fetches nothing more.
  const int served = server.requests_served();
  const ProcessResult again = update(program_, server.url("/latest.json"));
  EXPECT_EQ(again.out, "corvantis-hosting 0.2.0 (standalone) is up to date (announced: v0.2.0)\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(server.requests_served(), served + 1);  // the announcement alone
}

// A signed image is installed only when it says, in its identity note, that
// it is this program's standalone build of the announced version: a signed
// older release relabelled as newer, a file with no note and a package's
// build are refused before anything on disk changes.
TEST_F(Update, InstallsOnlyAnImageThatIsWhatTheAnnouncementSays) {
  const fs::path images = self_update_test::make_scratch_folder("corvantis-images");
  write_file(images / "script", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  fs::copy_file(CORVANTIS_HOSTING_PACKAGED_BINARY, images / "packaged");
  TestServer server(TestCertificates::get().localhost);
  const std::string refused = "[OTA UPDATER] Failed to apply binary swap: Binary swap refused: ";
  struct Case {
    std::string name;
    fs::path image;
    std::string version;
    std::string err;
  };
  const Case cases[] = {
      {"the signed 0.2.0 relabelled", folder_ / "next", "9.9.9",
       refused + "the new image is corvantis-hosting 0.2.0 (standalone), not corvantis-hosting "
                 "9.9.9 (standalone)\n"},
      {"no identity note", images / "script", "0.2.0",
       refused + "the new image does not say which program it is\n"},
      {"the package's build", images / "packaged", "0.2.0",
       refused + "the new image is corvantis-hosting 0.1.0 (package), not corvantis-hosting "
                 "0.2.0 (standalone)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made by hand: the signing tool refuses to announce any of them.
    const std::string bytes = self_update_test::read_file(c.image);
    const std::string digest = web_orvik_engine::sha256_hex(bytes);
    server.route("/image", Route{.body = bytes});
    server.route(
        "/latest.json",
        Route{.body = with_statement(fmt::format(
                  R"({{"version_available":"{}","download_url":"{}","sha256":"{}",)"
                  R"("signature_hex":"{}","mandatory":true}})",
                  c.version, server.url("/image"), digest, self_update_test::sign(digest)))});
    const ProcessResult result = update(program_, server.url("/latest.json"));
    EXPECT_EQ(result.err, c.err + kNotUpdated);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.out.starts_with("[OTA UPDATER] New version available: v" + c.version))
        << result.out;
    EXPECT_EQ(result.out.find("Atomic binary swap"), std::string::npos) << result.out;
    expect_untouched();
  }

  // The announced version written another way is the same version.
  server.route("/image", Route{.body = next_});
  const ProcessResult signed_announcement =
      sign({"--image", (folder_ / "next").string(), "--version", "v0.2", "--url",
            server.url("/image"), "--key", (folder_ / "release.pem").string(), "--serial", "1"});
  ASSERT_EQ(signed_announcement.exit_status, 0) << signed_announcement.err;
  server.route("/latest.json", Route{.body = signed_announcement.out});
  const ProcessResult installed = update(program_, server.url("/latest.json"));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  fs::remove_all(images);
}

// The description of an identity note: three texts, each ended by a NUL.
std::string identity(std::string_view version, std::string_view flavour) {
  return std::string("corvantis-hosting") + '\0' + std::string(version) + '\0' +
         std::string(flavour) + '\0';
}

// Each program carries its identity note, found through its program headers
// and kept by strip.
TEST(IdentityNote, EachProgramSaysWhatItIsAndStripKeepsIt) {
  const fs::path folder = self_update_test::make_scratch_folder("corvantis-note");
  struct Case {
    std::string program;
    std::string identity;
  };
  const Case cases[] = {
      {CORVANTIS_HOSTING_BINARY, identity("0.1.0", "standalone")},
      {CORVANTIS_HOSTING_NEXT_BINARY, identity("0.2.0", "standalone")},
      {CORVANTIS_HOSTING_PACKAGED_BINARY, identity("0.1.0", "package")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path stripped = folder / "stripped";
    const ProcessResult strip =
        corvantis_test::run_process({"/usr/bin/strip", "-o", stripped.string(), c.program});
    ASSERT_EQ(strip.exit_status, 0) << strip.err;
    for (const fs::path& file : {fs::path(c.program), stripped}) {
      const std::string image = self_update_test::read_file(file);
      const auto found = self_update::find_elf_note(image, "Corvantis", 1);
      ASSERT_TRUE(found) << found.error().message();
      const std::optional<std::string_view>& note = *found;
      ASSERT_TRUE(note.has_value()) << file;
      EXPECT_EQ(*note, c.identity);
    }
  }
  fs::remove_all(folder);
}

// What can be told from the announcement and this machine is refused before
// any byte of the image is asked for, however large the image: the server
// sees the announcement's request alone, and the facility's lines never start.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST_F(Update, RefusesBeforeTheDownloadWhatItCanAlreadyTell) {
  TestServer server(TestCertificates::get().localhost);
  // 100 MB of image that must never be sent.
  server.route("/large", Route{.generated_size = std::uint64_t{100} << 20U});
  const std::string digest = web_orvik_engine::sha256_hex(next_);
  const std::string refused = "[OTA UPDATER] Update v0.2.0 refused before download: ";
  const auto hand_made = [&](const std::string& url, const std::string& sha256,
                             const std::string& signature) {
    return with_statement(fmt::format(R"({{"version_available":"0.2.0","download_url":"{}",)"
                                      R"("sha256":"{}","signature_hex":"{}"}})",
                                      url, sha256, signature));
  };
  struct Case {
    std::string name;
    std::string announcement;
    std::string err;
  };
  const Case cases[] = {
      {"signed with another key", announcement(server.url("/large"), "other.pem"),
       refused + kUntrustedKey},
      // The signing tool refuses such a URL; a hand-made announcement names it.
      {"plain http off loopback",
       hand_made("http://example.com/next", digest, self_update_test::sign(digest)),
       refused + "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
                 "http://example.com/next\n"},
      // Signed as written, spaces and all: the swap would refuse it.
      {"digest with spaces",
       hand_made(server.url("/large"), " " + digest, self_update_test::sign(" " + digest)),
       refused +
           "The announcement's signed statement cannot be read\n"
           "  cause: the sha256 of the statement is not 64 hexadecimal digits:  " +
           digest + "\n"},
      // Signed in lower case, announced in upper case: the signature covers
      // the text as written, and the cause says so.
      {"digest in another letter case than signed",
       hand_made(server.url("/large"), upper_case(digest), self_update_test::sign(digest)),
       refused +
           "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and "
           "discarded. Possible supply-chain tampering detected.\n"
           "  cause: checked against the keys this program trusts: " +
           kTrustedKeys +
           "\n  cause: Ed25519 cryptographic signature mismatch: verification equation failed\n"
           "  cause: the signature is over this digest in another letter case: it covers the "
           "sha256 text exactly as written, so the announcement must give it as it was signed\n"},
      // A URL that the download could not send is refused before it.
      {"download URL with a space",
       hand_made("https://updates.example/next release", digest, self_update_test::sign(digest)),
       refused + "The announced download_url cannot be requested: "
                 "https://updates.example/next release\n"
                 "  cause: invalid URL: leftover\n"},
      // The notes are a link for the operator to follow: https:// alone.
      {"plain http release notes",
       with_statement(
           fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                       R"("signature_hex":"{}","notes_url":"http://updates.example/notes"}})",
                       server.url("/large"), digest, self_update_test::sign(digest))),
       refused + "The announced notes_url is not an https:// URL without a user or password: "
                 "http://updates.example/notes\n"},
      {"digest too short", hand_made(server.url("/large"), "00", self_update_test::sign("00")),
       refused + "The announcement's signed statement cannot be read\n"
                 "  cause: the sha256 of the statement is not 64 hexadecimal digits: 00\n"},
      {"no signature",
       with_statement(
           fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}"}})",
                       server.url("/large"), digest)),
       refused +
           "[OTA SECURITY] CRITICAL: Update v0.2.0 rejected \u2014 Ed25519 signature absent. All "
           "OTA binaries MUST carry a server-signed Ed25519 signature. Unsigned binary "
           "discarded.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", Route{.body = c.announcement});
    const int served = server.requests_served();
    const ProcessResult failed = update(program_, server.url("/latest.json"));
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err, c.err + kNotUpdated);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(server.requests_served(), served + 1);  // the announcement alone
    expect_untouched();
  }

  // A hold that cannot be read may hold this very version: refused, by
  // update and by --check alike.
  server.route("/latest.json", Route{.body = announcement(server.url("/large"))});
  const fs::path hold = folder_ / ".corvantis-hosting.hold";
  write_file(hold, std::string(300, '9'), fs::perms(0644));
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "update");
    const int served = server.requests_served();
    const ProcessResult unreadable =
        update(program_, server.url("/latest.json"),
               check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
    EXPECT_EQ(unreadable.exit_status, 1);
    EXPECT_EQ(unreadable.err, refused + "The hold " + hold.string() +
                                  " is larger than 256 bytes, so it was not written by a "
                                  "rollback\n" +
                                  (check ? kNotChecked : kNotUpdated));
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(server.requests_served(), served + 1);
  }
  fs::remove(hold);
  expect_untouched();

  // A lock file that another user planted in the program's directory, and
  // a directory that the updating user cannot write in: refused before the
  // download too, and the lock's planter is named.
  if (::geteuid() != 0) {
    return;  // files of other users need root
  }
  server.route("/latest.json", Route{.body = announcement(server.url("/large"))});
  const fs::path lock = folder_ / ".update.lock";
  write_file(lock, "", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown(lock.c_str(), 61004, 61004), 0);
  int served = server.requests_served();
  const ProcessResult locked = update(program_, server.url("/latest.json"));
  EXPECT_EQ(locked.exit_status, 1);
  EXPECT_EQ(locked.err, refused + "Failed to take the update lock " + lock.string() +
                            ": it belongs to uid 61004, not to this user (root); when no "
                            "update is running, removing it fixes this\n" +
                            kNotUpdated);
  EXPECT_EQ(server.requests_served(), served + 1);
  // Root's own lock with a mode that others may read is refused for its
  // mode, not for its owner.
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
  fs::permissions(lock, fs::perms(0644));
  const ProcessResult readable = update(program_, server.url("/latest.json"));
  EXPECT_EQ(readable.err, refused + "Failed to take the update lock " + lock.string() +
                              ": its mode is 0644, and a lock must be this user's alone to read "
                              "and write (0600); when no update is running, removing it fixes "
                              "this\n" +
                              kNotUpdated);
  EXPECT_EQ(server.requests_served(), served + 2);
  fs::remove(lock);

  // Read from a file: the user has no business with the test CA.
  write_file(folder_ / "latest.json", announcement(server.url("/large")),
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                 fs::perms::others_read);
  fs::permissions(folder_, fs::perms(0755));
  ProcessOptions other_user;
  other_user.user = 61005;
  other_user.group = 61005;
  served = server.requests_served();
  const ProcessResult unwritable = corvantis_test::run_process(
      {program_.string(), "update", "--from", (folder_ / "latest.json").string()}, other_user);
  EXPECT_EQ(unwritable.exit_status, 1);
  EXPECT_EQ(unwritable.err, refused + "Cannot write in " + folder_.string() +
                                ", where the new program would be put\n  cause: Permission "
                                "denied\n" +
                                kNotUpdated);
  EXPECT_EQ(server.requests_served(), served);

  // Without /proc the program cannot find its own file, and says why. The
  // sanitizers themselves need /proc, so their builds leave this case out.
  const std::string no_namespace = corvantis_test::why_no_namespace("--mount");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A held program cannot tell its hold then: --check says so too, rather
  // than that the held version is available.
  write_file(folder_ / ".corvantis-hosting.hold", "0.2.0\n", fs::perms(0644));
  if (no_namespace.empty()) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
      SCOPED_TRACE(flags.empty() ? "update" : "--check");
      served = server.requests_served();
      std::vector<std::string> words = {"/usr/bin/unshare",
                                        "-m",
                                        "/bin/sh",
                                        "-c",
                                        "umount -l /proc && exec \"$0\" \"$@\"",
                                        program_.string(),
                                        "update",
                                        "--from",
                                        (folder_ / "latest.json").string()};
      words.insert(words.end(), flags.begin(), flags.end());
      const ProcessResult no_proc = corvantis_test::run_process(words);
      EXPECT_EQ(no_proc.err, refused +
                                 "Failed to resolve current running executable path\n"
                                 "  cause: /proc is not mounted, so the program cannot find its "
                                 "own file\n  cause: No such file or directory\n" +
                                 (flags.empty() ? kNotUpdated : kNotChecked));
      EXPECT_EQ(no_proc.out, "");
      EXPECT_EQ(no_proc.exit_status, 1);
      EXPECT_EQ(server.requests_served(), served);
    }
  }
#endif
  fs::remove(folder_ / ".corvantis-hosting.hold");
  fs::remove(folder_ / "latest.json");
  expect_untouched();
  if (!no_namespace.empty()) {
    GTEST_SKIP() << "the rest passed; without /proc was not tried: " << no_namespace;
  }
}

// Failures that only the download or the swap can find: each leaves the
// program in place and says why.
TEST_F(Update, EveryFailureLeavesTheProgramInPlaceAndSaysWhy) {
  TestServer server(TestCertificates::get().localhost);
  TestServer other_name(TestCertificates::get().other_host);
  // As long as the signed image, and one byte off.
  std::string tampered = next_;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
  server.route("/changed", Route{.body = tampered});
  server.route("/longer", Route{.body = next_ + "tampered"});
  other_name.route("/next", Route{.body = next_});

  std::string changed = announcement(server.url("/changed"));
  const std::string download_failed = "[OTA UPDATER] Background download failed: ";
  struct Case {
    std::string name;
    std::string announcement;
    std::string err;
  };
  const std::string digest = web_orvik_engine::sha256_hex(next_);
  const Case cases[] = {
      {"image changed after signing", changed,
       download_failed + "Cryptographic integrity mismatch! Expected SHA-256: " + digest +
           ", Computed: " + web_orvik_engine::sha256_hex(tampered) + "\n"},
      {"image longer than signed", announcement(server.url("/longer")),
       download_failed + fmt::format("The server states {} bytes for the image, more than the {} "
                                     "bytes of its signed statement\n",
                                     next_.size() + 8, next_.size())},
      {"certificate for another name", announcement(other_name.url("/next")),
       download_failed +
           "Failed to send update download request\n"
           "  cause: certificate verify failed: hostname mismatch (trusted "
           "certificates: " +
           self_update_test::trusted_certificates(TestCertificates::get().ca_certificate) + ")\n"},
      {"unreachable server", announcement("https://127.0.0.1:1/next"),
       download_failed + "Failed to send update download request\n  cause: Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", Route{.body = c.announcement});
    const ProcessResult failed = update(program_, server.url("/latest.json"));
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err, c.err + kNotUpdated);
    EXPECT_TRUE(failed.out.starts_with("[OTA UPDATER] New version available: v0.2.0"))
        << failed.out;
    expect_untouched();
  }
}

// A certificate that does not verify is refused with OpenSSL's reason and
// the trust store that was used: here a server whose issuer the system's
// bundle does not know.
TEST_F(Update, ACertificateFailureSaysWhyAndWhatWasTrusted) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!fs::exists(bundle)) {
    GTEST_SKIP() << "no system bundle at " << bundle;
  }
  TestServer server(TestCertificates::get().localhost);
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  ProcessOptions options;
  options.environment.push_back("SSL_CERT_FILE=" + bundle);
  const ProcessResult failed = corvantis_test::run_process(
      {program_.string(), "update", "--from", server.url("/latest.json")}, options);
  EXPECT_EQ(failed.err, "Error: Failed to fetch the update announcement " +
                            server.url("/latest.json") +
                            "\n  cause: certificate verify failed: unable to get local issuer "
                            "certificate (trusted certificates: " +
                            self_update_test::trusted_certificates(bundle) + ")\n" + kNotUpdated);
  EXPECT_EQ(failed.exit_status, 1);

  // A variable that names no file is said to, and the one that is not set
  // is not shown as if it were: OpenSSL's own directory stands in its place.
  const std::string missing = (folder_ / "no-such-bundle.pem").string();
  const ProcessResult misnamed = corvantis_test::run_process(
      {"/usr/bin/env", "-u", "SSL_CERT_DIR", "SSL_CERT_FILE=" + missing, program_.string(),
       "update", "--from", server.url("/latest.json")});
  EXPECT_EQ(misnamed.err, "Error: Failed to fetch the update announcement " +
                              server.url("/latest.json") +
                              "\n  cause: certificate verify failed: unable to get local issuer "
                              "certificate (trusted certificates: SSL_CERT_FILE " +
                              missing + " (which does not exist) and OpenSSL's default directory " +
                              X509_get_default_cert_dir() + ")\n" + kNotUpdated);
  EXPECT_EQ(misnamed.exit_status, 1);
  expect_untouched();
}

// On a terminal the download shows a progress line on standard error,
// rewritten in place and erased before the next line; on a pipe (every
// other test) nothing of it.
TEST_F(Update, ShowsProgressOnATerminalOnly) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const ProcessResult shown =
      on_a_terminal(program_.string() + " update --from " + server.url("/latest.json"));
  EXPECT_EQ(shown.exit_status, 0) << shown.out;
  const double mebibytes = static_cast<double>(next_.size()) / (1024.0 * 1024.0);
  EXPECT_NE(
      shown.out.find(fmt::format("\r\x1b[K 100% {:.1f} MiB of {:.1f} MiB, ", mebibytes, mebibytes)),
      std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\r\x1b[K[OTA UPDATER] SHA-256 integrity verified"), std::string::npos)
      << shown.out;
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
}

// The line moves as bytes arrive, not once per batch of the digest: a
// download cut after 3000 bytes has shown them. On a terminal 30 columns
// wide no line of it is wider than 29, so that none wraps.
TEST_F(Update, ProgressMovesAsBytesArriveAndFitsTheTerminal) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_, .cut_after = 3000});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const ProcessResult shown = on_a_terminal("stty cols 30 && exec " + program_.string() +
                                            " update --from " + server.url("/latest.json"));
  EXPECT_EQ(shown.exit_status, 1) << shown.out;
  const std::string erase = "\r\x1b[K";
  EXPECT_NE(shown.out.find(erase + fmt::format("   0% 0.0 MiB of {:.1f} MiB",
                                               static_cast<double>(next_.size()) / 1048576.0)),
            std::string::npos)
      << shown.out;
  int lines = 0;
  for (std::size_t at = shown.out.find(erase); at != std::string::npos;
       at = shown.out.find(erase, at + 1)) {
    const std::size_t start = at + erase.size();
    const std::size_t end = shown.out.find_first_of("\r\n", start);
    const std::string line = shown.out.substr(start, end - start);
    if (line.find("MiB") != std::string::npos) {
      ++lines;
      EXPECT_LE(line.size(), 29U) << line;
    }
  }
  EXPECT_GE(lines, 1);
  expect_untouched();
}

// A server that takes its time is not a blank terminal: after a second
// without news the line says what is being read, and is erased before the
// next line.
TEST_F(Update, SaysWhatItReadsWhileAServerKeepsItWaiting) {
  TestServer server(TestCertificates::get().localhost);
  AnswerGate gate;
  server.route("/latest.json",
               Route{.body = announcement(server.url("/next")), .release = gate.future()});
  auto checked = std::async(std::launch::async, [&] {
    return on_a_terminal(program_.string() + " update --check --from " +
                         server.url("/latest.json"));
  });
  self_update_test::wait_for_requests(server, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  gate.open();
  const ProcessResult shown = checked.get();
  EXPECT_EQ(shown.exit_status, 100) << shown.out;
  EXPECT_NE(shown.out.find("\r\x1b[Kreading " + server.url("/latest.json") +
                           " \u2026\r\x1b[Kcorvantis-hosting 0.1.0 (standalone) can be updated"),
            std::string::npos)
      << shown.out;
}

// A server on 127.0.0.1 that answers one connection's first read with
// `reply`, whatever it was, and closes it.
class OneReply {
 public:
  explicit OneReply(std::string reply) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) {
        return;
      }
      std::array<char, 4096> request{};
      (void)::read(client, request.data(), request.size());
      (void)::write(client, reply.data(), reply.size());
      ::close(client);
    });
  }
  ~OneReply() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  OneReply(const OneReply&) = delete;
  OneReply& operator=(const OneReply&) = delete;
  [[nodiscard]] unsigned short port() const { return port_; }

 private:
  int listener_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// The faults that a wrong scheme, a proxy or a server bring, in plain words
// before the network's own, on the cause line after the failure.
TEST_F(Update, TheNetworksFaultsAreSaidInPlainWords) {
  TestServer tls(TestCertificates::get().localhost);
  TestServer plain;
  plain.route("/moved", Route{.status = 302, .location = "/a\x01z"});
  // A plain HTTP server answers a TLS greeting as a bad request.
  const OneReply plain_http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  const OneReply closing_proxy("HTTP/1.1 200 Connection established\r\n\r\n");
  struct Case {
    std::string name;
    std::string from;
    std::vector<std::string> environment;
    std::string cause;
  };
  const Case cases[] = {
      {"http:// to a TLS port",
       fmt::format("http://127.0.0.1:{}/latest.json", tls.port()),
       {},
       "the server closed the connection without an answer (end of stream), as a server that "
       "speaks TLS on this port does to http://; try https://"},
      {"https:// to a plain HTTP port",
       fmt::format("https://127.0.0.1:{}/latest.json", plain_http.port()),
       {},
       "the server did not answer in TLS (wrong version number (SSL routines)), as a plain HTTP "
       "server on this port does to https://"},
      {"a control character in a redirect's Location",
       plain.url("/moved"),
       {},
       "the server sent a header that HTTP does not allow (bad value), such as one with a "
       "control character"},
      {"a proxy that closes after CONNECT",
       "https://updates.example/latest.json",
       {fmt::format("https_proxy=http://127.0.0.1:{}", closing_proxy.port())},
       "the connection was closed in the middle of TLS (stream truncated), as a proxy that ends "
       "the tunnel after CONNECT, or a server that drops the session, does"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.environment = c.environment;
    const ProcessResult failed = update(program_, c.from, {"--check"}, options);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.err.find("\n  cause: " + c.cause + "\n"), std::string::npos) << failed.err;
  }
  expect_untouched();
}

// `update --check` says in one line whether a newer version is announced,
// with the status that scripts read (0 up to date, 100 newer, 1 failure),
// and never asks for the image.
TEST_F(Update, CheckSaysWhetherANewerVersionIsAnnouncedAndDownloadsNothing) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  struct Case {
    std::string name;
    std::string announcement;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"newer", announcement(server.url("/next")),
       "corvantis-hosting 0.1.0 (standalone) can be updated to v0.2.0\n" + downloads_image() +
           "v0.2.0 is not marked mandatory; install it with: corvantis-hosting update --from " +
           server.url("/latest.json") + "\n",
       "", 100},
      {"the same",
       with_statement(R"({"version_available": "0.1.0", "download_url": "https://localhost/x", )"
                      R"("sha256": ")" +
                      kNoDigest + R"("})"),
       "corvantis-hosting 0.1.0 (standalone) is up to date (announced: v0.1.0)\n", "", 0},
      {"newer but signed with another key", announcement(server.url("/next"), "other.pem"), "",
       "[OTA UPDATER] Update v0.2.0 refused before download: " + kUntrustedKey + kNotChecked, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", Route{.body = c.announcement});
    const int served = server.requests_served();
    for (const char* flag : {"--check", "-c"}) {
      const ProcessResult checked = update(program_, server.url("/latest.json"), {flag});
      EXPECT_EQ(checked.out, c.out);
      EXPECT_EQ(checked.err, c.err);
      EXPECT_EQ(checked.exit_status, c.status);
    }
    EXPECT_EQ(server.requests_served(), served + 2);  // the announcement alone, twice
    expect_untouched();
  }
  const ProcessResult unreadable =
      update(program_, (folder_ / "absent.json").string(), {"--check"});
  EXPECT_EQ(unreadable.exit_status, 1);
  EXPECT_TRUE(unreadable.err.starts_with("Error: Cannot read the update announcement "))
      << unreadable.err;

  // The command that installs it is one a shell reads back as the same
  // location, whatever the name holds.
  const fs::path odd = folder_ / "it's $HOME; *.json";
  write_file(odd, announcement(server.url("/next")), fs::perms(0600));
  const ProcessResult quoted = update(program_, odd.string(), {"--check"});
  EXPECT_EQ(quoted.out, "corvantis-hosting 0.1.0 (standalone) can be updated to v0.2.0\n" +
                            downloads_image() +
                            "v0.2.0 is not marked mandatory; install it with: corvantis-hosting "
                            "update --from '" +
                            folder_.string() + "/it'\\''s $HOME; *.json'\n");
  EXPECT_EQ(quoted.exit_status, 100);
  const std::string command = quoted.out.substr(quoted.out.find("corvantis-hosting update"));
  const ProcessResult echoed = corvantis_test::run_process(
      {"/bin/sh", "-c", "printf %s " + command.substr(command.find("--from ") + 7)});
  EXPECT_EQ(echoed.out, odd.string());
  fs::remove(odd);

  // A location that looks like an option is given with "=", so that the
  // command reads back as the same location, run from where it was typed.
  write_file(folder_ / "-c", announcement(server.url("/next")), fs::perms(0600));
  const auto in_folder = [&](const std::string& words) {
    return corvantis_test::run_process(
        {"/bin/sh", "-c", "cd " + folder_.string() + " && exec " + words});
  };
  const ProcessResult option_like = in_folder(program_.string() + " update --check --from=-c");
  EXPECT_TRUE(option_like.out.ends_with("install it with: corvantis-hosting update --from=-c\n"))
      << option_like.out;
  const ProcessResult again = in_folder(program_.string() + " update --check --from=-c");
  EXPECT_EQ(again.exit_status, 100) << again.err;
  fs::remove(folder_ / "-c");

  // A password in the URL is never shown, in the command either.
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const std::string with_password = server.url("/latest.json").insert(8, "user:s3cret@");
  const ProcessResult secret = update(program_, with_password, {"--check", "--json"});
  EXPECT_EQ((secret.out + secret.err).find("s3cret"), std::string::npos) << secret.out;
  EXPECT_NE(secret.out.find("corvantis-hosting update --from 'https://user:***@"),
            std::string::npos)
      << secret.out;
}

// A signed image that cannot start on this machine (here: the next release
// with the ELF machine field of another architecture) is refused after it is
// staged and before it takes the program's place.
TEST_F(Update, RefusesANewProgramThatDoesNotStartHere) {
  std::string foreign = next_;
  ASSERT_GT(foreign.size(), 20U);
  constexpr std::size_t kMachineOffset = 18;  // e_machine, little-endian
  const unsigned char machine = static_cast<unsigned char>(foreign[kMachineOffset]);
  foreign[kMachineOffset] = static_cast<char>(machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64);
  foreign[kMachineOffset + 1] = 0;
  const std::string digest = web_orvik_engine::sha256_hex(foreign);
  TestServer server(TestCertificates::get().localhost);
  server.route("/foreign", Route{.body = foreign});
  server.route("/latest.json",
               Route{.body = with_statement(fmt::format(
                         R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                         R"("signature_hex":"{}"}})",
                         server.url("/foreign"), digest, self_update_test::sign(digest)))});
  const ProcessResult refused = update(program_, server.url("/latest.json"));
  EXPECT_EQ(refused.err,
            "[OTA UPDATER] Failed to apply binary swap: the new program does not start on this "
            "machine: Exec format error\n" +
                kNotUpdated);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out.find("Atomic binary swap"), std::string::npos) << refused.out;
  expect_untouched();
}

// A signed image whose help leaves a child behind in a session of its own,
// with the output kept open, passes the start check as soon as its help
// ends, and the child is gone once the update ends: nothing the check
// starts outlives it.
TEST_F(Update, NothingTheStartCheckStartsOutlivesIt) {
  const std::string image = self_update_test::read_file(CORVANTIS_FORKING_IMAGE);
  write_file(folder_ / "forking", image, fs::perms::owner_all);
  TestServer server(TestCertificates::get().localhost);
  server.route("/forking", Route{.body = image});
  const ProcessResult signed_announcement =
      sign({"--image", (folder_ / "forking").string(), "--version", "0.2.0", "--url",
            server.url("/forking"), "--key", (folder_ / "release.pem").string(), "--serial", "1"});
  ASSERT_EQ(signed_announcement.exit_status, 0) << signed_announcement.err;
  server.route("/latest.json", Route{.body = signed_announcement.out});
  const fs::path left_behind = folder_ / "left-behind";
  ProcessOptions options;
  options.environment.push_back("CORVANTIS_LEFT_BEHIND=" + left_behind.string());
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult updated = update(program_, server.url("/latest.json"), {}, options);
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(image));
  const std::string child = self_update_test::read_file(left_behind);
  ASSERT_FALSE(child.empty());
  // Gone, or a zombie that init has yet to reap.
  const std::string status = self_update_test::read_file("/proc/" + child + "/stat");
  EXPECT_TRUE(status.empty() || status.find(") Z ") != std::string::npos) << status;
}

// A rollback puts the backup back and keeps the replaced program as the
// backup, so a second rollback returns to it. It holds: while no version
// newer than the one rolled back from is announced, update and --check stay.
TEST_F(Update, RollsBackAndStaysThere) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const fs::path backup = folder_ / "corvantis-hosting.old";

  const ProcessResult nothing_yet = roll_back(program_);
  EXPECT_EQ(nothing_yet.err, "Error: There is no previous program to go back to: " +
                                 backup.string() + " does not exist\n" + kNotRolledBack);
  EXPECT_EQ(nothing_yet.exit_status, 1);
  expect_untouched();

  // A backup that is not this program's standalone build is not put back,
  // however well it starts: once in place, /bin/true could never bring the
  // program back.
  const std::string no_note = "Error: Rollback refused: " + backup.string() +
                              " does not say which program it is (it has no identity note), so "
                              "it is not corvantis-hosting (standalone)\n";
  struct Foreign {
    std::string name;
    std::function<void()> plant;
    std::string err;
  };
  const Foreign foreign_backups[] = {
      {"the package's build", [&] { fs::copy_file(CORVANTIS_HOSTING_PACKAGED_BINARY, backup); },
       "Error: Rollback refused: " + backup.string() +
           " is corvantis-hosting 0.1.0 (package), not corvantis-hosting (standalone)\n"},
      {"another program", [&] { fs::copy_file("/bin/true", backup); }, no_note},
      {"a script that exits 0",
       [&] { write_file(backup, "#!/bin/sh\nexit 0\n", fs::perms::owner_all); }, no_note},
      {"a link to the next release", [&] { fs::create_symlink(folder_ / "next", backup); },
       "Error: Rollback refused: " + backup.string() +
           " is a symbolic link, not the previous program itself\n"},
  };
  for (const Foreign& f : foreign_backups) {
    SCOPED_TRACE(f.name);
    f.plant();
    const ProcessResult foreign = roll_back(program_);
    EXPECT_EQ(foreign.err, f.err + kNotRolledBack);
    EXPECT_EQ(foreign.out, "");
    EXPECT_EQ(foreign.exit_status, 1);
    EXPECT_FALSE(fs::exists(folder_ / ".corvantis-hosting.hold"));
    fs::remove(backup);
    expect_untouched();
  }

  ASSERT_EQ(update(program_, server.url("/latest.json")).exit_status, 0);
  ASSERT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  // What the update's statement taught stays through every rollback.
  const std::string trusted = self_update_test::read_file(folder_ / ".corvantis-hosting.trust");
  ASSERT_NE(trusted.find("\nserial "), std::string::npos);

  // From 0.2.0 back to 0.1.0: held. Started with SIGCHLD ignored, as some
  // service managers leave it, the start check still sees the exit status.
  const ProcessResult back = corvantis_test::run_process(
      {"/usr/bin/env", "--ignore-signal=CHLD", program_.string(), "update", "--rollback"});
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(back.out, fmt::format("[OTA UPDATER] Rolled back: the previous program is in place "
                                  "at {}; 0.2.0 is kept as {}\n"
                                  "[OTA UPDATER] Updates stay at this version until one newer "
                                  "than v0.2.0 is announced\n"
                                  "corvantis-hosting 0.2.0 (standalone) was rolled back to 0.1.0, "
                                  "which runs from the next start; to leave the hold, "
                                  "corvantis-hosting update --rollback returns to v0.2.0, and a "
                                  "release newer than v0.2.0 ends it\n",
                                  program_.string(), backup.string()));
  EXPECT_EQ(back.exit_status, 0);
  EXPECT_EQ(digest_of(program_), original_);
  EXPECT_EQ(digest_of(backup), web_orvik_engine::sha256_hex(next_));

  const std::string stays =
      "corvantis-hosting 0.1.0 (standalone) stays at this version after a rollback from v0.2.0 "
      "(announced: v0.2.0); to leave the hold, corvantis-hosting update --rollback returns to "
      "v0.2.0, and a release newer than v0.2.0 ends it\n";
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    const int served = server.requests_served();
    const ProcessResult held = update(program_, server.url("/latest.json"), flags);
    EXPECT_EQ(held.out, stays);
    EXPECT_EQ(held.err, "");
    EXPECT_EQ(held.exit_status, 0);
    EXPECT_EQ(server.requests_served(), served + 1);  // the announcement alone
    EXPECT_EQ(digest_of(program_), original_);
  }

  // Rolled back again, to 0.2.0: forward, and the hold ends with it.
  const ProcessResult forth = roll_back(program_);
  EXPECT_EQ(forth.out, fmt::format("[OTA UPDATER] Went forward: the later program is in place "
                                   "at {}; 0.1.0 is kept as {}\n"
                                   "corvantis-hosting 0.1.0 (standalone) went forward to 0.2.0, "
                                   "which runs from the next start; updates are not held\n",
                                   program_.string(), backup.string()));
  EXPECT_EQ(forth.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  EXPECT_EQ(digest_of(backup), original_);
  EXPECT_EQ(
      self_update_test::folder_entries(folder_),
      (std::vector<std::string>{".corvantis-hosting.trust", "corvantis-hosting",
                                "corvantis-hosting.old", "next", "other.pem", "release.pem"}));
  EXPECT_EQ(self_update_test::read_file(folder_ / ".corvantis-hosting.trust"), trusted);
}

// The report that `--json` writes: standard output is one JSON object on
// one line and nothing else; every member of schema 1 is there.
boost::json::object report_of(const ProcessResult& result) {
  EXPECT_TRUE(result.out.ends_with('\n')) << result.out;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(result.out, error);
  EXPECT_FALSE(error) << result.out;
  if (error || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << result.out;
    return {};
  }
  const boost::json::object& object = value.as_object();
  for (const char* member :
       {"schema", "program", "flavour", "running", "announced", "state", "mandatory",
        "download_bytes", "held_from", "reason", "causes", "command", "notes_url"}) {
    EXPECT_TRUE(object.contains(member)) << member << " in " << result.out;
  }
  EXPECT_EQ(object.at("schema"), 1);
  EXPECT_EQ(object.at("program"), "corvantis-hosting");
  return object;
}

// Each state that `--json` reports, read back as JSON, beside the exit
// status that the same command has without it; the facility's and update's
// own lines go to standard error.
TEST_F(Update, JsonTellsAScriptEachOutcome) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  const std::string latest = server.url("/latest.json");
  const auto with_json = [&](std::vector<std::string> flags) {
    flags.emplace_back("--json");
    return update(program_, latest, flags);
  };
  const boost::json::value null = nullptr;

  // Notes that could not be followed safely are not passed on, even when
  // nothing is installed. (No statement can carry control characters.)
  server.route(
      "/latest.json",
      Route{.body = with_statement(R"({"version_available": "0.1.0", "download_url": )"
                                   R"("https://localhost/x", "sha256": ")" +
                                   kNoDigest +
                                   R"(", )"
                                   R"("mandatory": true, "notes_url": "javascript:alert"})")});
  ProcessResult result = with_json({});
  boost::json::object report = report_of(result);
  EXPECT_EQ(report["state"], "up-to-date");
  EXPECT_EQ(report["flavour"], "standalone");
  EXPECT_EQ(report["running"], "0.1.0");
  EXPECT_EQ(report["announced"], "0.1.0");
  EXPECT_EQ(report["mandatory"], true);
  EXPECT_EQ(report["reason"], null);
  EXPECT_EQ(report["notes_url"], null);
  EXPECT_EQ(report["causes"], boost::json::array());
  EXPECT_EQ(result.err, "corvantis-hosting 0.1.0 (standalone) is up to date (announced: v0.1.0)\n");
  EXPECT_EQ(result.exit_status, 0);

  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  result = with_json({"--check"});
  report = report_of(result);
  EXPECT_EQ(report["state"], "available");
  EXPECT_EQ(report["announced"], "0.2.0");
  EXPECT_EQ(report["mandatory"], false);
  // The statement's length of the image, its serial, expiry and key.
  EXPECT_EQ(report["download_bytes"], next_.size());
  EXPECT_EQ(report["serial"], 1);
  EXPECT_GT(report["expires"].to_number<std::uint64_t>(),
            self_update_test::epoch_now() + 29 * self_update_test::kDay);
  EXPECT_EQ(report["key_id"], "d75a980182b10ab7");
  EXPECT_EQ(report["command"], boost::json::value("corvantis-hosting update --from " + latest));
  EXPECT_EQ(result.exit_status, 100);

  // A failure with its causes, which a script reads without standard error.
  result = update(program_, "https://127.0.0.1:1/latest.json", {"--check", "--json"});
  report = report_of(result);
  EXPECT_EQ(report["state"], "failed");
  EXPECT_EQ(report["announced"], null);
  EXPECT_EQ(report["reason"],
            "Failed to fetch the update announcement https://127.0.0.1:1/latest.json");
  EXPECT_EQ(report["causes"], boost::json::array({"Connection refused"}));
  EXPECT_EQ(result.err,
            "Error: Failed to fetch the update announcement https://127.0.0.1:1/latest.json\n"
            "  cause: Connection refused\n" +
                kNotChecked);
  EXPECT_EQ(result.exit_status, 1);

  server.route("/latest.json", Route{.body = announcement(server.url("/next"), "other.pem")});
  result = with_json({});
  report = report_of(result);
  EXPECT_EQ(report["state"], "refused");
  EXPECT_EQ(report["announced"], "0.2.0");
  EXPECT_EQ(report["reason"], boost::json::value(kUntrustedKey.substr(0, kUntrustedKey.size() - 1)))
      << result.out;
  EXPECT_EQ(result.exit_status, 1);
  expect_untouched();

  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  result = with_json({});
  report = report_of(result);
  EXPECT_EQ(report["state"], "replaced");
  EXPECT_EQ(report["command"], "corvantis-hosting update --rollback");
  EXPECT_TRUE(result.err.starts_with("[OTA UPDATER] New version available: v0.2.0")) << result.err;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));

  result = corvantis_test::run_process({program_.string(), "update", "--rollback", "--json"});
  report = report_of(result);
  EXPECT_EQ(report["state"], "rolled-back");
  EXPECT_EQ(report["running"], "0.2.0");
  EXPECT_EQ(report["held_from"], "0.2.0");
  EXPECT_EQ(report["command"], "corvantis-hosting update --rollback");
  EXPECT_TRUE(result.err.starts_with("[OTA UPDATER] Rolled back: ")) << result.err;
  EXPECT_EQ(result.exit_status, 0);

  result = with_json({"--check"});
  report = report_of(result);
  EXPECT_EQ(report["state"], "held");
  EXPECT_EQ(report["held_from"], "0.2.0");
  EXPECT_EQ(result.exit_status, 0);

  // A package's build has no JSON library, and says the same in its own way.
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"--json"}, std::vector<std::string>{"--check", "--json"}}) {
    result = update(CORVANTIS_HOSTING_PACKAGED_BINARY, latest, flags);
    report = report_of(result);
    EXPECT_EQ(report["state"], "managed-by-package");
    EXPECT_EQ(report["flavour"], "package");
    EXPECT_EQ(report["running"], "0.1.0");
    EXPECT_EQ(report["command"],
              flags.size() == 1
                  ? "apt-get update && apt-get install --only-upgrade corvantis-hosting"
                  : "apt-get update && apt list --upgradable corvantis-hosting");
    EXPECT_EQ(result.exit_status, 1);
  }
  const ProcessResult unwritten = corvantis_test::run_process(
      {CORVANTIS_HOSTING_PACKAGED_BINARY, "update", "--json"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(unwritten.exit_status, 101);
}

// LeakSanitizer cannot look at a process that is traced: the sanitizer
// builds' programs then check for leaks no more (any other build ignores
// this).
constexpr const char* kNoLeakCheckUnderPtrace = "ASAN_OPTIONS=detect_leaks=0";

// `program update` and `arguments` under strace with `injections` (its
// -e inject=... rules), trusting the test CA.
ProcessResult under_strace(const fs::path& program, const std::vector<std::string>& injections,
                           const std::vector<std::string>& arguments, ProcessOptions options = {}) {
  std::vector<std::string> words = {"/usr/bin/strace", "-f", "-o", "/dev/null"};
  for (const std::string& injection : injections) {
    words.insert(words.end(), {"-e", injection});
  }
  words.push_back(program.string());
  words.push_back("update");
  words.insert(words.end(), arguments.begin(), arguments.end());
  options.environment.insert(
      options.environment.end(),
      {"SSL_CERT_FILE=" + TestCertificates::get().ca_certificate, kNoLeakCheckUnderPtrace});
  return corvantis_test::run_process(words, options);
}

// Where no hard link can be made (link failing with EPERM, as on file
// systems without them), an update killed at either rename leaves a
// program at its name that runs, and the next update installs the image,
// keeping that program as the backup.
TEST_F(Update, WithoutHardLinksAKilledUpdateLeavesAProgramThatRuns) {
  if (const std::string why = corvantis_test::why_no_strace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  for (const std::string when : {"1", "2"}) {
    SCOPED_TRACE("killed at rename " + when);
    const ProcessResult killed = under_strace(
        program_, {"inject=link:error=EPERM", "inject=rename:signal=KILL:when=" + when},
        {"--from", server.url("/latest.json")});
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    EXPECT_EQ(digest_of(program_), original_);
    const ProcessResult runs = corvantis_test::run_process({program_.string(), "mcp"});
    EXPECT_EQ(runs.exit_status, 0);
    const ProcessResult updated = update(program_, server.url("/latest.json"));
    EXPECT_EQ(updated.err, "");
    EXPECT_EQ(updated.exit_status, 0);
    EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
    EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);
    EXPECT_EQ(
        self_update_test::folder_entries(folder_),
        (std::vector<std::string>{".corvantis-hosting.trust", "corvantis-hosting",
                                  "corvantis-hosting.old", "next", "other.pem", "release.pem"}));
    fs::copy_file(updating_program(), program_, fs::copy_options::overwrite_existing);
    fs::remove(folder_ / "corvantis-hosting.old");
  }
}

// Where no hard link can be made, the swap writes a copy of the running
// program beside the new one, and the free-space check counts it before
// the download: here a file system with room for the image but not for the
// copy as well.
TEST_F(Update, WithoutHardLinksTheFreeSpaceCheckCountsTheCopy) {
  if (const std::string why = corvantis_test::why_no_strace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path small = folder_ / "small";
  fs::create_directory(small);
  const std::uintmax_t program_bytes = fs::file_size(program_);
  const std::uintmax_t room = program_bytes + next_.size() + (program_bytes / 2);
  if (std::system(
          fmt::format("mount -t tmpfs -o size={} tmpfs '{}' 2>/dev/null", room, small.string())
              .c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  fs::copy_file(program_, small / "corvantis-hosting");
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  // The check records the statement's serial, which takes a block of its own.
  ASSERT_EQ(
      update(small / "corvantis-hosting", server.url("/latest.json"), {"--check"}).exit_status,
      100);
  struct statvfs space {};
  ASSERT_EQ(::statvfs(small.c_str(), &space), 0);
  const ProcessResult refused =
      under_strace(small / "corvantis-hosting", {"inject=link:error=EPERM"},
                   {"--from", server.url("/latest.json")});
  const std::vector<std::string> survivors = self_update_test::folder_entries(small);
  const std::string digest = digest_of(small / "corvantis-hosting");
  // The last file of an ended process may be let go a moment after it is
  // reaped, on a loaded machine: a busy mount is tried again.
  int unmounted = -1;
  for (int attempt = 0; attempt < 50 && unmounted != 0; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    unmounted = std::system(fmt::format("umount '{}' 2>/dev/null", small.string()).c_str());
  }
  EXPECT_EQ(refused.err,
            fmt::format("[OTA UPDATER] Background download failed: Not enough free space in {} "
                        "for the new program: it needs {} bytes, {} are free\n",
                        small.string(), next_.size() + program_bytes,
                        std::uint64_t{space.f_bfree} * space.f_frsize) +
                kNotUpdated);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(digest, original_);
  EXPECT_EQ(survivors, (std::vector<std::string>{".corvantis-hosting.trust", "corvantis-hosting"}));
  EXPECT_EQ(unmounted, 0);
}

// A rollback killed at its first fsync (while it writes the hold) leaves the
// hold's staging file; the next rollback removes it and goes back.
// A directory that cannot be flushed once the programs are exchanged does
// not undo the rollback, and the operator hears of it: on standard output,
// or on standard error when standard output cannot be written.
TEST_F(Update, ARollbackWhoseDirectoryCannotBeFlushedSaysSo) {
  if (const std::string why = corvantis_test::why_no_strace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string warning =
      "[OTA UPDATER] Warning: " + folder_.string() +
      " could not be flushed to disk (Input/output error); after a crash before the system "
      "writes it, the previous program may be back at " +
      program_.string() + "\n";
  // 0.1.0 in place, 0.2.0 as its backup: a rollback that goes forward
  // writes no hold, so the directory's is the only fsync.
  fs::copy_file(CORVANTIS_HOSTING_NEXT_BINARY, folder_ / "corvantis-hosting.old");
  const ProcessResult told = under_strace(program_, {"inject=fsync:error=EIO"}, {"--rollback"});
  EXPECT_EQ(told.exit_status, 0) << told.err;
  EXPECT_TRUE(told.out.ends_with(warning)) << told.out;
  EXPECT_NE(digest_of(program_), original_);

  // Back again, with standard output full: the hold's fsync first, then
  // the directory's.
  const ProcessResult full = under_strace(program_, {"inject=fsync:error=EIO:when=2"},
                                          {"--rollback"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(full.exit_status, 101);
  EXPECT_EQ(full.err,
            "corvantis-hosting: standard output could not be written; the previous "
            "program is in place at " +
                program_.string() + "\n" + warning);
  EXPECT_EQ(digest_of(program_), original_);
}

TEST_F(Update, ARollbackKilledWhileItHoldsLeavesNothingForGood) {
  if (const std::string why = corvantis_test::why_no_strace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::copy_file(CORVANTIS_HOSTING_NEXT_BINARY, folder_ / "corvantis-hosting.old");
  fs::rename(folder_ / "corvantis-hosting.old", folder_ / "saved");
  fs::copy_file(program_, folder_ / "corvantis-hosting.old");
  fs::copy_file(folder_ / "saved", program_, fs::copy_options::overwrite_existing);
  fs::remove(folder_ / "saved");
  // 0.2.0 in place, 0.1.0 as its backup: going back holds.
  const ProcessResult killed =
      under_strace(program_, {"inject=fsync:signal=KILL:when=1"}, {"--rollback"});
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  const std::vector<std::string> left = self_update_test::folder_entries(folder_);
  EXPECT_NE(std::find_if(left.begin(), left.end(),
                         [](const std::string& name) {
                           return name.starts_with(".corvantis-hosting.hold.");
                         }),
            left.end());
  const ProcessResult back = roll_back(program_);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(back.exit_status, 0);
  EXPECT_EQ(digest_of(program_), original_);
  EXPECT_EQ(
      self_update_test::folder_entries(folder_),
      (std::vector<std::string>{".corvantis-hosting.hold", "corvantis-hosting",
                                "corvantis-hosting.old", "next", "other.pem", "release.pem"}));
}

// What a killed swap left at a staging name stands for the previous program
// only when it is a whole build of this program, no newer than the running
// one, that can run: never a write cut short, nor the next release that the
// swap was staging. A rollback then goes back to it, or finds nothing and
// removes the leftover.
TEST_F(Update, OnlyAWholeEarlierBuildLeftBehindStandsForThePreviousProgram) {
  const std::string own = self_update_test::read_file(program_);
  const std::string staging = ".update_new_4194304.tmp";
  struct Case {
    std::string name;
    std::string bytes;
    fs::perms mode;
    bool goes_back;
  };
  // A build of this version that is not byte for byte this program (a
  // copy of it would be nothing to go back to).
  const std::string earlier = own + "another build";
  const Case cases[] = {
      {"a whole build of this version", earlier, fs::perms(0755), true},
      {"a write cut short", earlier.substr(0, std::size_t{1} << 20U), fs::perms(0755), false},
      {"a whole build that may not run", earlier, fs::perms(0600), false},
      {"the next release", next_, fs::perms(0755), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder_ / staging, c.bytes, c.mode);
    const ProcessResult back = roll_back(program_);
    EXPECT_FALSE(fs::exists(folder_ / staging));
    if (c.goes_back) {
      EXPECT_EQ(back.err, "");
      EXPECT_EQ(back.exit_status, 0);
      EXPECT_EQ(self_update_test::read_file(program_), earlier);
      fs::rename(folder_ / "corvantis-hosting.old", program_);
    } else {
      EXPECT_EQ(back.err, "Error: There is no previous program to go back to: " +
                              (folder_ / "corvantis-hosting.old").string() + " does not exist\n" +
                              kNotRolledBack);
      EXPECT_EQ(back.exit_status, 1);
    }
    expect_untouched();
  }
}

// A rollback made while an update downloads (here: its hold written
// meanwhile) is not undone by that update: the hold is looked at again under
// the swap's lock.
TEST_F(Update, ARollbackMadeDuringTheDownloadHolds) {
  TestServer server(TestCertificates::get().localhost);
  AnswerGate gate;
  server.route("/next", Route{.body = next_, .release = gate.future()});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  auto running =
      std::async(std::launch::async, [&] { return update(program_, server.url("/latest.json")); });
  self_update_test::wait_for_requests(server, 2);  // the announcement and the image
  write_file(folder_ / ".corvantis-hosting.hold", "0.2.0\n",
             fs::perms::owner_read | fs::perms::owner_write);
  gate.open();
  const ProcessResult held = running.get();
  EXPECT_EQ(held.err,
            "[OTA UPDATER] Failed to apply binary swap: Binary swap refused: a rollback from "
            "v0.2.0 was made meanwhile, and holds\n" +
                kNotUpdated);
  EXPECT_EQ(held.exit_status, 1);
  fs::remove(folder_ / ".corvantis-hosting.hold");
  expect_untouched();
}

// A rollback to a version that a newer release passes: that release ends the
// hold and installs.
TEST_F(Update, ANewerReleaseEndsTheHold) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  // 0.1.0 rolled back from 0.0.5: the hold is passed by 0.2.0.
  fs::copy_file(program_, folder_ / "corvantis-hosting.old");
  write_file(folder_ / ".corvantis-hosting.hold", "0.0.5\n",
             fs::perms::owner_read | fs::perms::owner_write);
  const ProcessResult updated = update(program_, server.url("/latest.json"));
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  EXPECT_FALSE(fs::exists(folder_ / ".corvantis-hosting.hold"));
}

// The update lock of the program in `folder`, held as another update holds
// it until release().
class HeldUpdateLock {
 public:
  explicit HeldUpdateLock(const fs::path& folder)
      : path_(folder / ".update.lock"),
        file_(::open(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
        held_(file_ >= 0 && ::flock(file_, LOCK_EX) == 0) {}
  ~HeldUpdateLock() { release(); }
  HeldUpdateLock(const HeldUpdateLock&) = delete;
  HeldUpdateLock& operator=(const HeldUpdateLock&) = delete;

  [[nodiscard]] bool held() const { return held_; }

  // Released as a holder releases it: the name first, then the lock.
  void release() {
    if (file_ >= 0) {
      fs::remove(path_);
      ::close(file_);
      file_ = -1;
    }
  }

 private:
  fs::path path_;
  int file_;
  bool held_;
};

// Waiting for another update's lock is said at once on standard error: the
// line is there while the lock is still held, and the update then goes on.
TEST_F(Update, SaysAtOnceThatItWaitsForAnotherUpdate) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  HeldUpdateLock lock(folder_);
  ASSERT_TRUE(lock.held());

  const fs::path errors = self_update_test::make_scratch_folder("corvantis-wait") / "err";
  ProcessOptions options;
  options.stderr_path = errors.string();
  auto running = std::async(std::launch::async, [&] {
    return update(program_, server.url("/latest.json"), {}, options);
  });
  const std::string waiting = "waiting for another update of this program to finish\n";
  // Polled only until the line is there; the bound is a safety net.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (self_update_test::read_file(errors) != waiting &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(self_update_test::read_file(errors), waiting);
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  lock.release();
  const ProcessResult updated = running.get();
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(self_update_test::read_file(errors), waiting);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  fs::remove_all(errors.parent_path());
}

// On a terminal, a wait for another update's lock after the image is read
// is said as such: the line never claims to read what has been read.
TEST_F(Update, AWaitAfterTheDownloadIsNotTakenForReading) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  // A check records the statement first, so that the update takes the lock
  // only for its swap, after the download.
  ASSERT_EQ(update(program_, server.url("/latest.json"), {"--check"}).exit_status, 100);
  HeldUpdateLock lock(folder_);
  ASSERT_TRUE(lock.held());
  auto running = std::async(std::launch::async, [&] {
    return on_a_terminal(program_.string() + " update --from " + server.url("/latest.json"));
  });
  // The check's announcement, then the update's announcement and image.
  self_update_test::wait_for_requests(server, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  lock.release();
  const ProcessResult updated = running.get();
  EXPECT_EQ(updated.exit_status, 0) << updated.out;
  EXPECT_NE(updated.out.find("waiting for another update of this program to finish"),
            std::string::npos)
      << updated.out;
  EXPECT_EQ(updated.out.find("reading "), std::string::npos) << updated.out;
}

TEST_F(Update, TheAnnouncementItselfMustBeReadable) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/huge", Route{.generated_size = (1U << 20U) + 1});
  server.route("/huge-chunked", Route{.generated_size = (1U << 20U) + 1,
                                      .framing = self_update_test::Framing::kChunked});
  server.route("/not-json", Route{.body = "<!DOCTYPE html><html><head><title>Sign in to the "
                                          "guest network</title></head>\n<body>"});
  server.route("/empty", Route{.body = ""});
  struct Case {
    std::string from;
    std::string err;
  };
  const Case cases[] = {
      {server.url("/missing"),
       "Error: Announcement server returned HTTP error: 404 Not Found for " +
           server.url("/missing") + "\n"},
      {server.url("/huge"),
       "Error: Update announcement " + server.url("/huge") + " is larger than 1 MiB\n"},
      {server.url("/huge-chunked"),
       "Error: Update announcement " + server.url("/huge-chunked") + " is larger than 1 MiB\n"},
      {"http://example.com/latest.json",
       "Error: Insecure announcement URL rejected. Announcements must be read over HTTPS: "
       "http://example.com/latest.json\n"},
      {"https://127.0.0.1:1/latest.json",
       "Error: Failed to fetch the update announcement https://127.0.0.1:1/latest.json\n"
       "  cause: Connection refused\n"},
      {(folder_ / "absent.json").string(), "Error: Cannot read the update announcement " +
                                               (folder_ / "absent.json").string() +
                                               "\n  cause: No such file or directory\n"},
      {"/dev/zero", "Error: Update announcement /dev/zero is larger than 1 MiB\n"},
      // Another scheme is not an insecure one.
      {"ftp://example.com/latest.json",
       "Error: Unsupported announcement URL scheme ftp://: announcements are read over https:// "
       "(http:// on this machine's loopback only) or from a file: ftp://example.com/latest.json\n"},
      // A server's address without its scheme is no file, and reads as one:
      // the cause says how to name the server. A bare name does not.
      {"localhost:18443/x.json",
       "Error: Cannot read the update announcement localhost:18443/x.json\n"
       "  cause: No such file or directory\n"
       "  cause: for a server, write https://localhost:18443/x.json\n"},
      {"absent-dir.d/x.json",
       "Error: Cannot read the update announcement absent-dir.d/x.json\n"
       "  cause: No such file or directory\n"
       "  cause: for a server, write https://absent-dir.d/x.json\n"},
      {"absent.json",
       "Error: Cannot read the update announcement absent.json\n"
       "  cause: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const ProcessResult failed = update(program_, c.from);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, c.err + kNotUpdated);
    expect_untouched();
  }
  // What came instead of an announcement is named with where it came from:
  // a captive portal's page, an empty answer.
  const ProcessResult not_json = update(program_, server.url("/not-json"));
  EXPECT_EQ(not_json.exit_status, 1);
  EXPECT_EQ(not_json.err,
            "Error: " + server.url("/not-json") +
                ": invalid JSON: syntax error\n"
                "  cause: it begins: <!DOCTYPE html><html><head><title>Sign in to the "
                "guest netwo...\n" +
                kNotUpdated);
  // Bytes that are no UTF-8 reach the terminal as \xNN: alone, 0x9b is
  // CSI to a terminal that reads 8-bit controls.
  server.route("/eight-bit", Route{.body = "xx\x9b"
                                           "31m\xe2\x80 \xc3\xa9"});
  const ProcessResult eight_bit = update(program_, server.url("/eight-bit"));
  EXPECT_NE(eight_bit.err.find("  cause: it begins: xx\\x9b31m\\xe2\\x80 \xc3\xa9\n"),
            std::string::npos)
      << eight_bit.err;
  const ProcessResult empty = update(program_, server.url("/empty"));
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.err,
            "Error: " + server.url("/empty") + ": the announcement is empty\n" + kNotUpdated);

  // A FIFO that no one writes to is refused, never waited on.
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProcessResult piped = update(program_, fifo.string());
  EXPECT_EQ(piped.exit_status, 1);
  EXPECT_EQ(piped.err, "Error: Cannot read the update announcement " + fifo.string() +
                           "\n  cause: it is a pipe or a socket, not a file\n" + kNotUpdated);
  fs::remove(fifo);
  expect_untouched();
}

// Writing a line never decides whether the program is replaced: with
// standard output closed, full (/dev/full) or a pipe whose reader leaves
// after the first line (`update | head -1`), the update runs to its end, the
// new program is in place, and the run ends with the status of failed output
// (101) and one line on standard error that says what became of the program.
// A closed standard output stays closed for the whole run: the runtime's own
// descriptors never take its number.
TEST_F(Update, OutputThatFailsNeverDecidesTheUpdate) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const std::string installed =
      "corvantis-hosting: standard output could not be written; the new program is in place at " +
      program_.string() + "\n";
  struct Case {
    std::string name;
    std::function<ProcessResult()> run;
  };
  const auto with = [&](ProcessOptions options) {
    options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
    return corvantis_test::run_process(
        {program_.string(), "update", "--from", server.url("/latest.json")}, options);
  };
  const Case cases[] = {
      {"closed", [&] { return with({.close_stdout = true}); }},
      {"full", [&] { return with({.stdout_path = "/dev/full"}); }},
      {"a reader that leaves after one line",
       [&] {
         // The image is sent once head has gone, so that the lines after
         // the first find no reader; the program's own status follows.
         const fs::path gone = folder_ / "head-has-gone";
         std::promise<void> head_gone;
         server.route("/next", Route{.body = next_, .release = head_gone.get_future().share()});
         std::thread watcher([&] {
           for (int tick = 0; tick < 3000 && !fs::exists(gone); ++tick) {
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
           }
           head_gone.set_value();
         });
         ProcessOptions options;
         options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
         ProcessResult result = corvantis_test::run_process(
             {"/bin/bash", "-c",
              "\"$0\" update --from \"$1\" | { head -1; : >\"$2\"; }; echo \"${PIPESTATUS[0]}\"",
              program_.string(), server.url("/latest.json"), gone.string()},
             options);
         watcher.join();
         fs::remove(gone);
         server.route("/next", Route{.body = next_});
         EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
                   "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: "
                   "false\n");
         result.exit_status = std::stoi(result.out.substr(result.out.find('\n') + 1));
         return result;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = c.run();
    EXPECT_EQ(result.err, installed);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
    EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);
    // Back to this version for the next case.
    fs::copy_file(updating_program(), program_, fs::copy_options::overwrite_existing);
    fs::remove(folder_ / "corvantis-hosting.old");
  }

  // What is not replaced says why, with the same status. A failure that
  // writes nothing on standard output keeps its own status and lines.
  const ProcessResult unreadable = corvantis_test::run_process(
      {program_.string(), "update", "--from", (folder_ / "current.json").string()},
      {.stdout_path = "/dev/full"});
  EXPECT_EQ(unreadable.err, "Error: Cannot read the update announcement " +
                                (folder_ / "current.json").string() +
                                "\n  cause: No such file or directory\n" + kNotUpdated);
  EXPECT_EQ(unreadable.exit_status, 1);
  write_file(folder_ / "current.json",
             with_statement(R"({"version_available": "0.1.0", "download_url": "https://h/x", )"
                            R"("sha256": ")" +
                            kNoDigest + R"("})"),
             fs::perms(0644));
  const ProcessResult current = corvantis_test::run_process(
      {program_.string(), "update", "--from", (folder_ / "current.json").string()},
      {.stdout_path = "/dev/full"});
  EXPECT_EQ(current.err,
            "corvantis-hosting: standard output could not be written; the program was not "
            "replaced: corvantis-hosting 0.1.0 (standalone) is up to date (announced: v0.1.0)\n");
  EXPECT_EQ(current.exit_status, 101);
  fs::remove(folder_ / "current.json");
  expect_untouched();
}

TEST_F(Update, WithoutALocationItSaysSoAndFetchesNothing) {
  const ProcessResult result = corvantis_test::run_process({program_.string(), "update"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: no update announcement to read: this build names none, so give --from with "
            "its URL or file\n" +
                kNotUpdated);
  EXPECT_EQ(result.exit_status, 1);

  for (const std::vector<std::string>& empty :
       {std::vector<std::string>{"--from="}, std::vector<std::string>{"-f", ""}}) {
    std::vector<std::string> words = {program_.string(), "update"};
    words.insert(words.end(), empty.begin(), empty.end());
    const ProcessResult given_empty = corvantis_test::run_process(words);
    EXPECT_EQ(given_empty.err,
              "Error: no update announcement to read: --from names no location\n" + kNotUpdated);
    EXPECT_EQ(given_empty.exit_status, 1);
  }
  // Refused as early in JSON, and a report that cannot be written is as
  // fatal as ever.
  const ProcessResult json = corvantis_test::run_process({program_.string(), "update", "--json"});
  EXPECT_NE(json.out.find(R"("state":"failed","mandatory":null,"download_bytes":null,)"
                          R"("held_from":null,"reason":"no update announcement to read: this )"
                          R"(build names none)"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.exit_status, 1);
  const ProcessResult unwritten = corvantis_test::run_process(
      {program_.string(), "update", "--json", "--from="}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(unwritten.exit_status, 101);
}

TEST_F(Update, APackageManagedBuildPointsToApt) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  const ProcessResult refused =
      update(CORVANTIS_HOSTING_PACKAGED_BINARY, server.url("/latest.json"));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: corvantis-hosting 0.1.0 (package) is managed by the Debian package "
            "corvantis-hosting and is "
            "updated with apt: apt-get update && apt-get install --only-upgrade "
            "corvantis-hosting\n");
  EXPECT_EQ(refused.exit_status, 1);

  // A check and a rollback are apt's too.
  const ProcessResult checked =
      update(CORVANTIS_HOSTING_PACKAGED_BINARY, server.url("/latest.json"), {"--check"});
  EXPECT_EQ(checked.err,
            "Error: corvantis-hosting 0.1.0 (package) is managed by the Debian package "
            "corvantis-hosting and apt checks for its updates: apt-get update && apt list "
            "--upgradable corvantis-hosting\n");
  EXPECT_EQ(checked.exit_status, 1);
  const ProcessResult rolled_back = roll_back(CORVANTIS_HOSTING_PACKAGED_BINARY);
  EXPECT_EQ(rolled_back.err,
            "Error: corvantis-hosting 0.1.0 (package) is managed by the Debian package "
            "corvantis-hosting and apt puts back an earlier version: apt-get install "
            "corvantis-hosting=<version> (apt list "
            "-a corvantis-hosting lists them)\n");
  EXPECT_EQ(rolled_back.exit_status, 1);
  EXPECT_EQ(server.requests_served(), 0);
}

// Two updates of one program at once: one installs the image, the other
// finds that very image in place and says so. Both succeed, and the backup
// keeps the original.
// In a directory that another user may write, the file that was checked
// need not be the one that is installed (a second user can rename a file of
// their own over the staging name between the checks and the rename): the
// update, its check and a rollback refuse, before any byte of the image,
// naming the directory, its owner and mode, and the fix.
TEST_F(Update, RefusesADirectoryThatAnotherUserMayWrite) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  fs::copy_file(program_, folder_ / "corvantis-hosting.old");
  fs::permissions(folder_, fs::perms(0777));
  const std::string refusal = fmt::format(
      "Update refused: {} (owner {}, mode 0777) may be written by others, who could put another "
      "file in place of the one that was checked; take that right away (chmod go-w {}) or set the "
      "sticky bit (chmod +t {}), which lets each user replace only their own files",
      folder_.string(), self_update_test::own_user_name(), folder_.string(), folder_.string());
  const std::string before_download = "[OTA UPDATER] Update v0.2.0 refused before download: ";
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    SCOPED_TRACE(flags.empty() ? "update" : "--check");
    const int served = server.requests_served();
    const ProcessResult refused = update(program_, server.url("/latest.json"), flags);
    EXPECT_EQ(refused.err,
              before_download + refusal + "\n" + (flags.empty() ? kNotUpdated : kNotChecked));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(server.requests_served(), served + 1);  // the announcement alone
  }
  const ProcessResult back = roll_back(program_);
  EXPECT_EQ(back.err, "Error: " + refusal + "\n" + kNotRolledBack);
  EXPECT_EQ(back.exit_status, 1);
  // Nor is what it verified recorded where another user could replace it.
  EXPECT_FALSE(fs::exists(folder_ / ".corvantis-hosting.trust"));
  fs::permissions(folder_, fs::perms(0700));
  fs::remove(folder_ / "corvantis-hosting.old");
  expect_untouched();
}

// In a shared (sticky) directory, a backup, hold or update lock that
// another user planted could be neither removed nor replaced by the swap:
// the update of a user without the privilege to remove it says so before
// the download, naming the file and its owner.
TEST_F(Update, NamesAFileThatAnotherUserPlantedInASharedDirectoryBeforeTheDownload) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "two other users need root";
  }
  constexpr uid_t kPlanter = 61031;
  constexpr uid_t kUpdater = 61032;
  const fs::path shared = self_update_test::make_scratch_folder("corvantis-shared");
  fs::permissions(shared, fs::perms(01777));
  const fs::path program = shared / "corvantis-hosting";
  fs::copy_file(program_, program);
  ASSERT_EQ(::chown(program.c_str(), kUpdater, kUpdater), 0);
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  write_file(shared / "latest.json", announcement(server.url("/next")), fs::perms(0644));
  ProcessOptions as_updater;
  as_updater.user = kUpdater;
  as_updater.group = kUpdater;
  for (const std::string name :
       {"corvantis-hosting.old", ".corvantis-hosting.hold", ".update.lock"}) {
    SCOPED_TRACE(name);
    write_file(shared / name, "planted\n", fs::perms(0600));
    ASSERT_EQ(::chown((shared / name).c_str(), kPlanter, kPlanter), 0);
    const ProcessResult refused = corvantis_test::run_process(
        {program.string(), "update", "--from", (shared / "latest.json").string()}, as_updater);
    EXPECT_EQ(refused.err,
              fmt::format("[OTA UPDATER] Update v0.2.0 refused before download: A name that the "
                          "update needs is taken: {} is taken by a file of uid {}, and this user "
                          "may not remove it from the shared directory {}\n",
                          (shared / name).string(), kPlanter, shared.string()) +
                  kNotUpdated);
    EXPECT_EQ(refused.exit_status, 1);
    fs::remove(shared / name);
  }
  // The updating user's own hold, which it cannot read, may hold this very
  // version: refused, and not taken for none.
  const fs::path hold = shared / ".corvantis-hosting.hold";
  write_file(hold, "0.2.0\n", fs::perms::none);
  ASSERT_EQ(::chown(hold.c_str(), kUpdater, kUpdater), 0);
  const ProcessResult unreadable = corvantis_test::run_process(
      {program.string(), "update", "--from", (shared / "latest.json").string()}, as_updater);
  EXPECT_EQ(unreadable.err,
            "[OTA UPDATER] Update v0.2.0 refused before download: Cannot read the "
            "hold " +
                hold.string() + "\n  cause: Permission denied\n" + kNotUpdated);
  EXPECT_EQ(unreadable.exit_status, 1);
  fs::remove(hold);
  EXPECT_EQ(server.requests_served(), 0);
  EXPECT_EQ(
      self_update_test::folder_entries(shared),
      (std::vector<std::string>{".corvantis-hosting.trust", "corvantis-hosting", "latest.json"}));
  fs::remove_all(shared);
}

// A sticky directory (as /tmp) may be written by others, who can replace
// only their own files there: while a second user keeps renaming a script
// of their own over every staging and backup name it sees, the update
// installs the signed image, and the backup is the original.
TEST_F(Update, AnotherUserRacingTheNamesInAStickyDirectoryChangesNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second user needs root";
  }
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  fs::permissions(folder_, fs::perms(01777));
  const fs::path racer_folder = self_update_test::make_scratch_folder("corvantis-racer");
  fs::permissions(racer_folder, fs::perms(0777));
  write_file(racer_folder / "evil", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  ProcessOptions racer_options;
  racer_options.user = 61030;
  racer_options.group = 61030;
  racer_options.timeout = std::chrono::seconds(90);
  std::atomic<bool> racer_started{false};
  // Until told to stop: a copy of the script renamed over each name, and
  // each refusal written down.
  const std::string race =
      "while [ ! -e \"$1/stop\" ]; do for f in \"$1\"/.update_new_*.tmp "
      "\"$1/corvantis-hosting.old\"; do [ -e \"$f\" ] && cp \"$2\" \"$1/mine.$$\" && "
      "{ mv -f \"$1/mine.$$\" \"$f\" || echo \"$f\" >>\"$3/refused\"; }; done 2>/dev/null; "
      "done; rm -f \"$1/mine.$$\"";
  std::thread racer([&] {
    racer_options.on_start = [&](pid_t) { racer_started = true; };
    (void)corvantis_test::run_process({"/bin/sh", "-c", race, "sh", folder_.string(),
                                       (racer_folder / "evil").string(), racer_folder.string()},
                                      racer_options);
  });
  while (!racer_started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const ProcessResult updated = update(program_, server.url("/latest.json"));
  write_file(racer_folder / "stop", "", fs::perms(0644));
  fs::rename(racer_folder / "stop", folder_ / "stop");
  racer.join();
  fs::remove(folder_ / "stop");
  // It did try, at least on the backup, which stands until it stops.
  EXPECT_NE(self_update_test::read_file(racer_folder / "refused")
                .find((folder_ / "corvantis-hosting.old").string()),
            std::string::npos);
  fs::remove_all(racer_folder);
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);
  fs::permissions(folder_, fs::perms(0700));
}

TEST_F(Update, TwoUpdatesAtOnceBothSucceed) {
  TestServer server(TestCertificates::get().localhost);
  AnswerGate gate;
  server.route("/next", Route{.body = next_, .release = gate.future()});
  server.route("/latest.json", Route{.body = announcement(server.url("/next"))});
  auto first =
      std::async(std::launch::async, [&] { return update(program_, server.url("/latest.json")); });
  auto second =
      std::async(std::launch::async, [&] { return update(program_, server.url("/latest.json")); });
  // Both image requests are in (after both announcements) before either is
  // answered.
  gate.open_after(server, 4);
  const std::vector<ProcessResult> results = {first.get(), second.get()};
  int installed = 0;
  int found = 0;
  // Either way the program is the new one, and the line after says so.
  const std::string replaced =
      fmt::format(
          "\ncorvantis-hosting 0.1.0 (standalone) was replaced by v0.2.0 ({} bytes "
          "downloaded, as the image), which runs from the next start; the previous "
          "program is kept as ",
          next_.size()) +
      program_.string() + ".old, and corvantis-hosting update --rollback puts it back\n";
  for (const ProcessResult& result : results) {
    EXPECT_EQ(result.exit_status, 0) << result.err;
    installed += result.out.ends_with(
        "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
        program_.string() + replaced);
    found += result.out.ends_with("[OTA UPDATER] Another update already put this image in place: " +
                                  program_.string() + replaced);
  }
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(digest_of(program_), web_orvik_engine::sha256_hex(next_));
  EXPECT_EQ(digest_of(folder_ / "corvantis-hosting.old"), original_);
}

// A version given as "v0.2.0" is announced as 0.2.0, so that no line says
// "vv0.2.0"; release notes reach the check, the JSON and the update's end.
TEST_F(Update, TheSigningToolsVersionAndNotesReadAsMeant) {
  TestServer server(TestCertificates::get().localhost);
  server.route("/next", Route{.body = next_});
  const ProcessResult signed_announcement =
      sign({"--image", (folder_ / "next").string(), "--version", "v0.2.0", "--url",
            server.url("/next"), "--key", (folder_ / "release.pem").string(), "--notes-url",
            "https://updates.example/notes/0.2.0", "--serial", "1"});
  ASSERT_EQ(signed_announcement.exit_status, 0) << signed_announcement.err;
  EXPECT_NE(signed_announcement.out.find(R"("version_available":"0.2.0")"), std::string::npos)
      << signed_announcement.out;
  server.route("/latest.json", Route{.body = signed_announcement.out});

  const ProcessResult checked = update(program_, server.url("/latest.json"), {"--check"});
  EXPECT_EQ(checked.out, "corvantis-hosting 0.1.0 (standalone) can be updated to v0.2.0\n" +
                             downloads_image() +
                             "v0.2.0 is not marked mandatory; install it with: corvantis-hosting "
                             "update --from " +
                             server.url("/latest.json") +
                             "\nRelease notes: https://updates.example/notes/0.2.0\n");
  EXPECT_EQ(checked.exit_status, 100);
  const ProcessResult json = update(program_, server.url("/latest.json"), {"--check", "--json"});
  boost::system::error_code error;
  const boost::json::value report = boost::json::parse(json.out, error);
  ASSERT_FALSE(error) << json.out;
  EXPECT_EQ(report.at("notes_url"), "https://updates.example/notes/0.2.0");

  const ProcessResult updated = update(program_, server.url("/latest.json"));
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_TRUE(
      updated.out.ends_with("puts it back\nRelease notes: "
                            "https://updates.example/notes/0.2.0\n"))
      << updated.out;
  EXPECT_EQ(updated.out.find("vv0.2.0"), std::string::npos) << updated.out;
}

TEST_F(Update, TheSigningToolRefusesWhatWouldNotBeSafe) {
  const std::string image = (folder_ / "next").string();
  const std::string key = (folder_ / "release.pem").string();
  fs::copy_file(key, folder_ / "shared.pem");
  fs::permissions(folder_ / "shared.pem", fs::perms::group_read, fs::perm_options::add);
  write_file(folder_ / "huge", "", fs::perms::owner_read | fs::perms::owner_write);
  fs::resize_file(folder_ / "huge", (std::uintmax_t{150} << 20U) + 1);
  write_file(folder_ / "not-a-key.pem",
             "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
             fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::string https = "https://updates.example/next";
  write_file(folder_ / "script", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::string script = (folder_ / "script").string();
  const std::string packaged = (folder_ / "packaged").string();
  fs::copy_file(CORVANTIS_HOSTING_PACKAGED_BINARY, packaged);
  // The next release, its note naming another program of the same length.
  std::string renamed = next_;
  const std::string note = identity("0.2.0", "standalone");
  const std::size_t at = renamed.find(note);
  ASSERT_NE(at, std::string::npos);
  renamed[at + std::string_view("corvantis-hostin").size()] = 'X';
  const std::string other_program = (folder_ / "other-program").string();
  write_file(other_program, renamed, fs::perms::owner_all);
  const Case cases[] = {
      // Versions that the updater would not order as the publisher means.
      {{"--image", image, "--version", "0.2.0-rc.1", "--url", https, "--key", key},
       "corvantis-update-sign: the version 0.2.0-rc.1 is not decimal numbers separated by dots "
       "(with an optional leading v), the only versions the updater orders as meant\n"},
      {{"--image", image, "--version", "banana", "--url", https, "--key", key},
       "corvantis-update-sign: the version banana is not decimal numbers separated by dots (with "
       "an optional leading v), the only versions the updater orders as meant\n"},
      {{"--image", image, "--version", "", "--url", https, "--key", key},
       "corvantis-update-sign: the version  is not decimal numbers separated by dots (with an "
       "optional leading v), the only versions the updater orders as meant\n"},
      {{"--image", image, "--version", "0..2", "--url", https, "--key", key},
       "corvantis-update-sign: the version 0..2 is not decimal numbers separated by dots (with an "
       "optional leading v), the only versions the updater orders as meant\n"},
      // A user or password would be published with the announcement.
      {{"--image", image, "--version", "0.2.0", "--url", "https://alice:s3cret@updates.example/n",
        "--key", key},
       "corvantis-update-sign: the URL https://alice:***@updates.example/n names a user or "
       "password, which the public announcement would show to everyone\n"},
      {{"--image", image, "--version", "0.2.0", "--url", "https://alice:pa/ss@updates.example/n",
        "--key", key},
       "corvantis-update-sign: the URL https://*** is not an absolute URL with a host\n"},
      // An image that the updater would refuse under this version.
      {{"--image", image, "--version", "0.3.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + image +
           " is corvantis-hosting 0.2.0 (standalone), not corvantis-hosting 0.3.0 (standalone): "
           "the program would refuse to install it\n"},
      {{"--image", packaged, "--version", "0.1.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + packaged +
           " is corvantis-hosting 0.1.0 (package), not corvantis-hosting 0.1.0 (standalone): the "
           "program would refuse to install it\n"},
      {{"--image", other_program, "--version", "0.2.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + other_program +
           " is corvantis-hostinX 0.2.0 (standalone), not corvantis-hosting 0.2.0 (standalone): "
           "the program would refuse to install it\n"},
      // A piece that does not fit in 64 bits is dropped by the updater.
      {{"--image", image, "--version", "0.2.99999999999999999999999", "--url", https, "--key", key},
       "corvantis-update-sign: version piece 99999999999999999999999 does not fit in 64 bits: the "
       "program would read 0.2\n"},
      {{"--image", image, "--version", "v18446744073709551616.2", "--url", https, "--key", key},
       "corvantis-update-sign: version piece 18446744073709551616 does not fit in 64 bits: the "
       "program would read 2\n"},
      {{"--image", script, "--version", "0.2.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + script +
           " does not say which program it is (it has "
           "no identity note)\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key",
        (folder_ / "shared.pem").string()},
       "corvantis-update-sign: the key " + (folder_ / "shared.pem").string() +
           " may be read or written by its group or by others (mode 0640); make it the owner's "
           "alone with chmod 600\n"},
      {{"--image", image, "--version", "0.2.0", "--url", "http://updates.example/next", "--key",
        key},
       "corvantis-update-sign: the URL http://updates.example/next would be refused: updates are "
       "downloaded over https://, or plain http:// from 127.0.0.1 or localhost only\n"},
      {{"--image", (folder_ / "huge").string(), "--version", "0.2.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + (folder_ / "huge").string() +
           " is larger than the 150 MB that an update may be\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key",
        (folder_ / "not-a-key.pem").string()},
       "corvantis-update-sign: the key " + (folder_ / "not-a-key.pem").string() +
           " is not an unencrypted Ed25519 private key in PEM (make one with openssl genpkey "
           "-algorithm ed25519)\n"},
      // Neither a device nor a FIFO is read: a FIFO would be waited on.
      {{"--image", "/dev/zero", "--version", "0.2.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image /dev/zero is not a regular file, so no program\n"},
      {{"--image", (folder_ / "fifo").string(), "--version", "0.2.0", "--url", https, "--key", key},
       "corvantis-update-sign: the image " + (folder_ / "fifo").string() +
           " is not a regular file, so no program\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key",
        (folder_ / "fifo").string()},
       "corvantis-update-sign: the key " + (folder_ / "fifo").string() +
           " is not a regular file\n"},
      {{"--image", image, "--version", "0.2.0", "--url", "https://", "--key", key},
       "corvantis-update-sign: the URL https:// is not an absolute URL with a host\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--output", key},
       "corvantis-update-sign: the output " + key + " is the key itself\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--output", image},
       "corvantis-update-sign: the output " + image + " is the image itself\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--output",
        (folder_ / "link").string()},
       "corvantis-update-sign: the output " + (folder_ / "link").string() +
           " exists and is not a regular file\n"},
      // A link to a file that is neither the key nor the image is refused
      // for being a link.
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--output",
        (folder_ / "link-to-victim").string()},
       "corvantis-update-sign: the output " + (folder_ / "link-to-victim").string() +
           " exists and is not a regular file\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--output",
        "/dev/null"},
       "corvantis-update-sign: the output /dev/null exists and is not a regular file\n"},
      // Release notes are a link for the operator to follow: https:// alone.
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--notes-url",
        "http://updates.example/notes"},
       "corvantis-update-sign: the notes URL http://updates.example/notes is not an https:// URL "
       "without a user or password\n"},
      {{"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--notes-url",
        "notes.html"},
       "corvantis-update-sign: the notes URL notes.html is not an https:// URL without a user or "
       "password\n"},
  };
  fs::create_symlink(key, folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  write_file(folder_ / "victim", "kept\n", fs::perms(0644));
  fs::create_symlink(folder_ / "victim", folder_ / "link-to-victim");
  const std::string key_text = self_update_test::read_file(key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--serial", "1"});
    const ProcessResult refused = sign(arguments);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
  }
  // Nothing that was refused was touched.
  EXPECT_EQ(self_update_test::read_file(key), key_text);
  EXPECT_EQ(self_update_test::read_file(image), next_);
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link-to-victim"));
  EXPECT_EQ(self_update_test::read_file(folder_ / "victim"), "kept\n");

  // What it writes names the public half only, and its statement says
  // what the image is, its serial, its issue and expiry.
  const ProcessResult written =
      sign({"--image", image, "--version", "0.2.0", "--url", https, "--key", key, "--mandatory",
            "--serial", "7", "--issued", "1799000000", "--expires", "36500d"});
  EXPECT_EQ(written.exit_status, 0);
  EXPECT_EQ(written.err, std::string("corvantis-update-sign: verifying key ") +
                             self_update_test::kTestPublicKey +
                             "\ncorvantis-update-sign: statement serial 7, issued at 2027-01-03 "
                             "18:13:20 UTC, expires at 2126-12-10 18:13:20 UTC, signed by key "
                             "d75a980182b10ab7\n");
  const std::string digest = web_orvik_engine::sha256_hex(next_);
  const std::string statement = fmt::format(
      "corvantis-hosting statement 1\nprogram corvantis-hosting\nflavour standalone\nversion "
      "0.2.0\nsha256 {}\nsize {}\nserial 7\nissued 1799000000\nexpires 4952600000\n",
      digest, next_.size());
  EXPECT_EQ(written.out,
            fmt::format(R"({{"version_available":"0.2.0","download_url":"{}","sha256":"{}",)"
                        R"("signature_hex":"{}","mandatory":true,"statement":{},)"
                        R"("statement_signature_hex":"{}","statement_key_id":"d75a980182b10ab7"}})"
                        "\n",
                        https, digest, self_update_test::sign(digest),
                        boost::json::serialize(boost::json::value(statement)),
                        self_update_test::sign(statement)));
  for (const std::string& text : {written.out, written.err}) {
    EXPECT_EQ(text.find(self_update_test::kTestSecretSeed), std::string::npos);
  }
}

// The program under test for the standalone checks: the build's own, or the
// one CORVANTIS_HOSTING_UNDER_TEST names (the static release program).
std::string program_under_test() {
  const char* other = std::getenv("CORVANTIS_HOSTING_UNDER_TEST");
  return other != nullptr ? other : CORVANTIS_HOSTING_BINARY;
}

// Whether the program needs no dynamic loader, and so no shared library.
bool is_statically_linked(const std::string& path) {
  const std::string image = self_update_test::read_file(path);
  Elf64_Ehdr header{};
  if (image.size() < sizeof header) {
    return false;
  }
  std::memcpy(&header, image.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const std::size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > image.size()) {
      return false;
    }
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP) {
      return false;
    }
  }
  return true;
}

// A DNS server on 127.0.0.1:53 that answers every A question with 127.0.0.1
// and every other with no record, for as long as it lives.
class LoopbackDns {
 public:
  LoopbackDns() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval tick{.tv_sec = 0, .tv_usec = 100000};
    bound_ = socket_ >= 0 &&
             ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) == 0 &&
             ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (bound_) {
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~LoopbackDns() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (socket_ >= 0) {
      ::close(socket_);
    }
  }
  LoopbackDns(const LoopbackDns&) = delete;
  LoopbackDns& operator=(const LoopbackDns&) = delete;

  [[nodiscard]] bool bound() const { return bound_; }
  [[nodiscard]] int answered() const { return answered_.load(); }

 private:
  void serve() {
    std::array<unsigned char, 512> query{};
    while (!stopping_) {
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      const ssize_t size = ::recvfrom(socket_, query.data(), query.size(), 0,
                                      reinterpret_cast<sockaddr*>(&peer), &peer_size);
      if (size < 12) {
        continue;
      }
      // The question: labels up to the empty one, then type and class.
      std::size_t end = 12;
      while (end < static_cast<std::size_t>(size) && query[end] != 0) {
        end += query[end] + 1U;
      }
      end += 5;
      if (end > static_cast<std::size_t>(size)) {
        continue;
      }
      const bool type_a = query[end - 4] == 0 && query[end - 3] == 1;
      std::vector<unsigned char> answer(query.begin(), query.begin() + static_cast<long>(end));
      answer[2] = 0x81;  // a response to a recursive query
      answer[3] = 0x80;  // recursion available, no error
      answer[4] = 0;     // one question
      answer[5] = 1;
      answer[6] = 0;  // answers
      answer[7] = type_a ? 1 : 0;
      std::fill(answer.begin() + 8, answer.begin() + 12, 0);
      if (type_a) {
        // The question's name, A, IN, a minute, 127.0.0.1.
        const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        answer.insert(answer.end(), std::begin(record), std::end(record));
      }
      ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               peer_size);
      ++answered_;
    }
  }

  int socket_;
  bool bound_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// A copy that runs with privileges its caller lacks (setuid or setgid) would
// read what the caller names with them: every mode of update refuses at
// once, before it reads anything, and names who must run it. The same copy
// without the bits reads as its caller may.
TEST(Program, UpdateRefusesToRunWithPrivilegesItsCallerLacks) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a setuid copy of another user needs root";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer stops a setuid program at its end";
#endif
  const fs::path folder = self_update_test::make_scratch_folder("corvantis-setuid");
  fs::permissions(folder, fs::perms(0755));
  struct statvfs mounted {};
  if (::statvfs(folder.c_str(), &mounted) != 0 || (mounted.f_flag & ST_NOSUID) != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << folder << " is on a nosuid file system";
  }
  const fs::path program = folder / "corvantis-hosting";
  fs::copy_file(program_under_test(), program);
  write_file(folder / "secret", "TOP-SECRET root's own line\n", fs::perms(0600));
  ProcessOptions caller;
  caller.user = 61020;
  caller.group = 61020;
  const std::string refused =
      "Error: update refuses to run with privileges that its caller does not have (a setuid or "
      "setgid program, or file capabilities): the program's owner must run it\n";
  struct Mode {
    std::vector<std::string> words;
    std::string stays;
  };
  const Mode modes[] = {
      {{"update", "--from", (folder / "secret").string()}, kNotUpdated},
      {{"update", "--check", "--from", (folder / "secret").string()}, kNotChecked},
      {{"update", "--rollback"}, kNotRolledBack},
  };
  for (const fs::perms bits : {fs::perms::set_uid, fs::perms::set_gid}) {
    fs::permissions(program, fs::perms(0755) | bits);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.words.back());
      std::vector<std::string> words = {program.string()};
      words.insert(words.end(), mode.words.begin(), mode.words.end());
      const ProcessResult result = corvantis_test::run_process(words, caller);
      EXPECT_EQ(result.err, refused + mode.stays);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.exit_status, 1);
    }
  }
  fs::permissions(program, fs::perms(0755));
  const ProcessResult plain = corvantis_test::run_process(
      {program.string(), "update", "--from", (folder / "secret").string()}, caller);
  EXPECT_EQ(plain.err, "Error: Cannot read the update announcement " +
                           (folder / "secret").string() + "\n  cause: Permission denied\n" +
                           kNotUpdated);
  EXPECT_EQ(plain.exit_status, 1);
  fs::remove_all(folder);
}

// The standalone program is one file: in a root that holds nothing but it,
// the files every container has and a CA bundle where Fedora keeps it, it
// resolves a name from /etc/hosts and from DNS and verifies TLS.
TEST(Program, UpdatesInARootWithNothingButItselfAndTheSystemFiles) {
  const std::string program = program_under_test();
  if (!is_statically_linked(program)) {
    GTEST_SKIP() << program << " loads shared libraries; the release program is the one file";
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "chroot needs root";
  }
  const fs::path root = self_update_test::make_scratch_folder("corvantis-root");
  fs::create_directories(root / "etc/pki/tls/certs");
  fs::create_directories(root / "proc");
  fs::copy_file(program, root / "corvantis-hosting");
  fs::copy_file(TestCertificates::get().ca_certificate, root / "etc/pki/tls/certs/ca-bundle.crt");
  write_file(root / "etc/nsswitch.conf", "hosts: files dns\n", fs::perms(0644));
  write_file(root / "etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n",
             fs::perms(0644));
  const bool proc_mounted = ::mount("proc", (root / "proc").c_str(), "proc", 0, nullptr) == 0;

  TestServer server(TestCertificates::get().other_host);  // other.example
  server.route(
      "/latest.json",
      Route{.body = with_statement(R"({"version_available": "0.1.0", "download_url": )"
                                   R"("https://other.example/corvantis-hosting", "sha256": ")" +
                                   kNoDigest + R"("})")});
  const std::string url = fmt::format("https://other.example:{}/latest.json", server.port());
  const auto update_in_root = [&] {
    // Nothing but the root's own files: no trust store named from outside.
    return corvantis_test::run_process({"/usr/bin/env", "-u", "SSL_CERT_FILE", "-u", "SSL_CERT_DIR",
                                        "/usr/sbin/chroot", root.string(), "/corvantis-hosting",
                                        "update", "--from", url});
  };
  // The announcement was read through the root's own resolver and judged:
  // up to date for a build that trusts the tests' keys, and refused for
  // their key by one that trusts the project's (as the release program
  // does).
  const auto read_and_judged = [](const ProcessResult& result) {
    if (result.exit_status == 0) {
      EXPECT_EQ(result.out,
                "corvantis-hosting 0.1.0 (standalone) is up to date (announced: "
                "v0.1.0)\n");
      EXPECT_EQ(result.err, "");
      return;
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(
        "[OTA UPDATER] Update v0.1.0 refused before download: The statement is signed by key "
        "d75a980182b10ab7, which this program does not trust (it trusts "))
        << result.err;
  };

  write_file(root / "etc/hosts", "127.0.0.1 localhost other.example\n", fs::perms(0644));
  read_and_judged(update_in_root());

  write_file(root / "etc/hosts", "127.0.0.1 localhost\n", fs::perms(0644));
  const LoopbackDns dns;
  if (dns.bound()) {
    read_and_judged(update_in_root());
    EXPECT_GT(dns.answered(), 0);
  }

  // The start check needs nothing of the root but the program and /proc:
  // a rollback starts the previous program, without /dev. A byte past the
  // end of the copy keeps it runnable and no longer the program itself.
  if (proc_mounted) {
    fs::copy_file(program, root / "corvantis-hosting.old");
    std::ofstream(root / "corvantis-hosting.old", std::ios::binary | std::ios::app) << '\n';
    const ProcessResult rolled_back = corvantis_test::run_process(
        {"/usr/sbin/chroot", root.string(), "/corvantis-hosting", "update", "--rollback"});
    EXPECT_EQ(rolled_back.err, "");
    EXPECT_EQ(rolled_back.out,
              "[OTA UPDATER] Rolled back: the previous program is in place at "
              "/corvantis-hosting; 0.1.0 is kept as /corvantis-hosting.old\n"
              "corvantis-hosting 0.1.0 (standalone) was rolled back to 0.1.0, which runs from "
              "the next start; updates are not held\n");
    EXPECT_EQ(rolled_back.exit_status, 0);
    EXPECT_FALSE(fs::exists(root / "dev"));
  }

  if (proc_mounted) {
    ::umount((root / "proc").c_str());
  }
  fs::remove_all(root);
  if (!dns.bound()) {
    GTEST_SKIP() << "127.0.0.1:53 is taken: the hosts file was checked, DNS was not";
  }
}

}  // namespace
