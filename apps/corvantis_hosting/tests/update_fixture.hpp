// What the tests of `update` share: a copy of this version's program in a
// scratch folder beside the next version's image and the release keys, and
// the ways to sign, update and roll back there.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "process.hpp"
#include "statement_fixture.hpp"
#include "test_server.hpp"
#include "web_orvik_engine/sha256.hpp"

namespace update_fixture {

namespace fs = std::filesystem;
using corvantis_test::ProcessOptions;
using corvantis_test::ProcessResult;
using self_update_test::Route;
using self_update_test::TestCertificates;
using self_update_test::TestServer;
using self_update_test::with_statement;

// A second key that no build trusts.
inline constexpr const char* kOtherSecretSeed =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

// The PKCS#8 PEM of the Ed25519 key with `seed_hex`, as openssl genpkey
// writes it.
inline std::string private_key_pem(const char* seed_hex) {
  std::array<unsigned char, 48> der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                       0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  sodium_hex2bin(der.data() + 16, 32, seed_hex, 64, nullptr, nullptr, nullptr);
  std::array<char, 65> base64{};
  sodium_bin2base64(base64.data(), base64.size(), der.data(), der.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("-----BEGIN PRIVATE KEY-----\n{}\n-----END PRIVATE KEY-----\n", base64.data());
}

inline std::string digest_of(const fs::path& path) {
  return web_orvik_engine::sha256_hex(self_update_test::read_file(path));
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// A digest of no image, for announcements of versions that are never
// downloaded.
inline const std::string kNoDigest(64, '0');

// The keys of the test builds' key set, as a refusal names them.
inline const std::string kTrustedKeys =
    fmt::format("{}, {}, {}", self_update_test::kTestPublicKey, self_update_test::kSecondPublicKey,
                self_update_test::kThirdPublicKey);
// The refusal of a statement signed by the key that no build trusts.
inline const std::string kUntrustedKey =
    "The statement is signed by key 3d4017c3e843895a, which this program does not trust (it "
    "trusts d75a980182b10ab7, fc51cd8e6218a1a3, 278117fc144c7234, key set version 1)\n";

// What update, --check and --rollback say of the program after a failure's
// causes.
inline const std::string kNotUpdated =
    "corvantis-hosting 0.1.0 (standalone) stays in place: nothing was changed\n";
inline const std::string kNotChecked =
    "corvantis-hosting 0.1.0 (standalone) is installed; whether a newer version is announced is "
    "not known\n";
inline const std::string kNotRolledBack =
    "corvantis-hosting 0.1.0 (standalone) stays in place: nothing was rolled back\n";

// The program that updates itself in these tests: the build's own, or
// another build of it named by CORVANTIS_HOSTING_UPDATE_UNDER_TEST (for
// example a release build that trusts the test key).
inline std::string updating_program() {
  const char* other = std::getenv("CORVANTIS_HOSTING_UPDATE_UNDER_TEST");
  return other != nullptr ? other : CORVANTIS_HOSTING_BINARY;
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = self_update_test::make_scratch_folder("corvantis-update");
    program_ = folder_ / "corvantis-hosting";
    fs::copy_file(updating_program(), program_);
    original_ = digest_of(program_);
    next_ = self_update_test::read_file(CORVANTIS_HOSTING_NEXT_BINARY);
    write_file(folder_ / "release.pem", private_key_pem(self_update_test::kTestSecretSeed),
               fs::perms::owner_read | fs::perms::owner_write);
    write_file(folder_ / "other.pem", private_key_pem(kOtherSecretSeed),
               fs::perms::owner_read | fs::perms::owner_write);
    write_file(folder_ / "next", next_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // corvantis-update-sign with `arguments`.
  static ProcessResult sign(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CORVANTIS_UPDATE_SIGN);
    return corvantis_test::run_process(arguments);
  }

  // The announcement of the next version at `url`, signed with `key`.
  std::string announcement(const std::string& url, const std::string& key = "release.pem") {
    const ProcessResult signed_announcement =
        sign({"--image", (folder_ / "next").string(), "--version", "0.2.0", "--url", url, "--key",
              (folder_ / key).string(), "--serial", "1"});
    EXPECT_EQ(signed_announcement.exit_status, 0) << signed_announcement.err;
    return signed_announcement.out;
  }

  // `program update --from url` and `flags`, trusting the test CA.
  static ProcessResult update(const fs::path& program, const std::string& from,
                              const std::vector<std::string>& flags = {},
                              ProcessOptions options = {}) {
    options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
    std::vector<std::string> words = {program.string(), "update", "--from", from};
    words.insert(words.end(), flags.begin(), flags.end());
    return corvantis_test::run_process(words, options);
  }

  // The shell's `command` on a pseudo-terminal, which script(1) gives it
  // (copying what it shows to standard output), trusting the test CA.
  static ProcessResult on_a_terminal(const std::string& command) {
    ProcessOptions options;
    options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
    return corvantis_test::run_process(
        {"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"}, options);
  }

  // `program update --rollback`.
  static ProcessResult roll_back(const fs::path& program) {
    return corvantis_test::run_process({program.string(), "update", "--rollback"});
  }

  // The program and the folder as they were, but for the trust state that
  // a verified statement leaves.
  void expect_untouched() {
    EXPECT_EQ(digest_of(program_), original_);
    std::vector<std::string> entries = self_update_test::folder_entries(folder_);
    std::erase(entries, ".corvantis-hosting.trust");
    EXPECT_EQ(entries,
              (std::vector<std::string>{"corvantis-hosting", "next", "other.pem", "release.pem"}));
  }

  // What --check says it would download of the next version's image alone.
  [[nodiscard]] std::string downloads_image() const {
    return fmt::format("The update would download the image: {} bytes\n", next_.size());
  }

  fs::path folder_;
  fs::path program_;
  std::string original_;
  std::string next_;
};

}  // namespace update_fixture
