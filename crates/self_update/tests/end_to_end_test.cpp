// The whole facility against real servers on 127.0.0.1: the probe is copied
// into a temporary folder and updates itself for real.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "async_runtime/runtime.hpp"
#include "helpers.hpp"
#include "install/binary_swap.hpp"
#include "process.hpp"
#include "recorded_lines.hpp"
#include "self_update/updater.hpp"
#include "test_proxy.hpp"
#include "test_server.hpp"
#include "verify/digest.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using self_update_test::AnswerGate;
using self_update_test::Framing;
using self_update_test::Route;
using self_update_test::sign;
using self_update_test::TestCertificates;
using self_update_test::TestServer;

// Program images are compared by digest, so that a failure prints 64
// characters rather than a whole executable.
std::string digest_of(const fs::path& path) {
  return *self_update::image_sha256_hex(self_update_test::read_file(path));
}

const std::string kImage = "#!/bin/sh\necho corvantis-hosting 0.2.0\n";

// The probe under test: the build's own, or another build of it named by
// CORVANTIS_UPDATE_PROBE_UNDER_TEST (for example a release build that trusts
// the test key).
std::string probe_program() {
  const char* other = std::getenv("CORVANTIS_UPDATE_PROBE_UNDER_TEST");
  return other != nullptr ? other : CORVANTIS_UPDATE_PROBE;
}

struct Announcement {
  std::string version = "0.2.0";
  std::string url;
  std::string sha256 = *self_update::image_sha256_hex(kImage);
  std::optional<std::string> signature_hex = sign(*self_update::image_sha256_hex(kImage));
  bool mandatory = false;

  [[nodiscard]] std::string json() const {
    return fmt::format(
        R"({{"version_available":"{}","download_url":"{}","sha256":"{}","signature_hex":{},"mandatory":{}}})",
        version, url, sha256, signature_hex ? "\"" + *signature_hex + "\"" : "null", mandatory);
  }
};

// An announcement of `image` at `url`, signed with the test key.
Announcement signed_announcement(std::string url, std::string_view image) {
  Announcement announcement;
  announcement.url = std::move(url);
  announcement.sha256 = *self_update::image_sha256_hex(image);
  announcement.signature_hex = sign(announcement.sha256);
  return announcement;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = self_update_test::make_scratch_folder("corvantis-e2e");
    probe_ = directory_ / "corvantis-update-probe";
    fs::copy_file(probe_program(), probe_);
    original_ = digest_of(probe_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Starts a new scratch folder, for tests that try several cases.
  void renew() {
    TearDown();
    SetUp();
  }

  corvantis_test::ProcessResult offer(
      const Announcement& announcement, std::vector<std::string> extra = {},
      std::chrono::milliseconds limit = corvantis_test::ProcessOptions{}.timeout) {
    return offer_to(probe_, announcement, std::move(extra), limit);
  }

  // Writes the announcement into the scratch folder and lets `probe` take it;
  // the probe is killed after `limit`.
  corvantis_test::ProcessResult offer_to(
      const fs::path& probe, const Announcement& announcement, std::vector<std::string> extra = {},
      std::chrono::milliseconds limit = corvantis_test::ProcessOptions{}.timeout) {
    announce(announcement);
    corvantis_test::ProcessOptions options;
    options.timeout = limit;
    return run_probe(probe, std::move(options), std::move(extra));
  }

  void announce(const Announcement& announcement) {
    std::ofstream(directory_ / "announcement.json") << announcement.json();
  }

  // Lets `probe` take the announcement already written.
  corvantis_test::ProcessResult run_probe(const fs::path& probe,
                                          corvantis_test::ProcessOptions options,
                                          std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {probe.string(), (directory_ / "announcement.json").string()};
    words.insert(words.end(), extra.begin(), extra.end());
    options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
    return corvantis_test::run_process(words, options);
  }

  // Mounts a tmpfs of `room` bytes at the new folder `folder` and copies the
  // probe into it; false where this machine cannot mount one.
  [[nodiscard]] bool mount_with_probe(const fs::path& folder, std::uintmax_t room) const {
    fs::create_directory(folder);
    if (std::system(
            fmt::format("mount -t tmpfs -o size={} tmpfs '{}' 2>/dev/null", room, folder.string())
                .c_str()) != 0) {
      return false;
    }
    fs::copy_file(probe_, folder / "corvantis-update-probe");
    return true;
  }

  // A sticky directory that every user may write in, as /tmp is, inside the
  // test's own folder (which others may then pass through).
  [[nodiscard]] fs::path make_shared_directory() const {
    fs::permissions(directory_, fs::perms(0755));
    fs::path shared = directory_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    return shared;
  }

  [[nodiscard]] std::vector<std::string> entries() const {
    return self_update_test::folder_entries(directory_);
  }

  void expect_untouched() {
    EXPECT_EQ(digest_of(probe_), original_);
    EXPECT_EQ(entries(), (std::vector<std::string>{"announcement.json", "corvantis-update-probe"}));
  }

  fs::path directory_;
  fs::path probe_;
  std::string original_;
};

std::string announced(const Announcement& a) {
  return fmt::format("[OTA UPDATER] New version available: v{} (Current: v0.1.0) | Mandatory: {}\n",
                     a.version, a.mandatory);
}

std::string downloading(const Announcement& a) {
  return fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}\n", a.version,
                     a.url);
}

// One deadline bounds the network phases of an update: a silent
// announcement server ends at the announcement's share, a silent image
// server at what is left of the whole, well before the client's own
// 120-second time-out (the run's limit would stop the probe first).
TEST_F(EndToEnd, OneDeadlineBoundsTheAnnouncementAndTheImage) {
  TestServer plain;
  plain.route("/silent", Route{.stall_before_head = true});
  Announcement announcement;
  announcement.url = plain.url("/silent");
  plain.route("/latest.json", Route{.body = announcement.json()});
  corvantis_test::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  const std::vector<std::string> deadlines = {"--announcement-ms", "300", "--network-ms", "1500"};

  std::vector<std::string> words = {probe_.string(), plain.url("/silent")};
  words.insert(words.end(), deadlines.begin(), deadlines.end());
  const auto silent_announcement = corvantis_test::run_process(words, options);
  EXPECT_FALSE(silent_announcement.timed_out);
  EXPECT_EQ(silent_announcement.exit_status, 2);
  EXPECT_EQ(silent_announcement.err,
            "corvantis-update-probe: Failed to fetch the update announcement " +
                plain.url("/silent") +
                "\n  cause: the announcement's time limit of 300 ms ran out"
                "\n  cause: The socket was closed due to a timeout\n");

  words = {probe_.string(), plain.url("/latest.json")};
  words.insert(words.end(), deadlines.begin(), deadlines.end());
  const auto silent_image = corvantis_test::run_process(words, options);
  EXPECT_FALSE(silent_image.timed_out);
  EXPECT_EQ(silent_image.exit_status, 1);
  EXPECT_EQ(silent_image.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n"
            "  cause: the update's network time of 1500 ms ran out\n"
            "  cause: The socket was closed due to a timeout\n");
  EXPECT_EQ(digest_of(probe_), original_);
  EXPECT_EQ(entries(), std::vector<std::string>{"corvantis-update-probe"});
}

TEST_F(EndToEnd, SwapsItselfOverHttpAndHttps) {
  TestServer plain;
  TestServer secure(TestCertificates::get().localhost);
  for (TestServer* server : {&plain, &secure}) {
    SCOPED_TRACE(server->url("/"));
    renew();
    server->route("/app", Route{.body = kImage});
    // A backup left by an earlier update makes way for the new one.
    std::ofstream(directory_ / "corvantis-update-probe.old") << "earlier backup";
    Announcement announcement;
    announcement.url = server->url("/app");
    announcement.mandatory = true;
    const auto result = offer(announcement);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              announced(announcement) + downloading(announcement) +
                  fmt::format("[OTA UPDATER] SHA-256 integrity verified successfully for v0.2.0 "
                              "({} bytes)\n",
                              kImage.size()) +
                  "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                  probe_.string() + "\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
    EXPECT_EQ(digest_of(directory_ / "corvantis-update-probe.old"), original_);
    EXPECT_EQ(fs::status(probe_).permissions(), fs::status(probe_program()).permissions());
    EXPECT_EQ(entries(), (std::vector<std::string>{"announcement.json", "corvantis-update-probe",
                                                   "corvantis-update-probe.old"}));
    // The installed image runs.
    EXPECT_EQ(corvantis_test::run_process({probe_.string()}).out, "corvantis-hosting 0.2.0\n");
  }
}

TEST_F(EndToEnd, FollowsLoopbackRedirectsAndRefusesDowngrades) {
  TestServer plain;
  TestServer secure(TestCertificates::get().localhost);
  // A plain server that the transport rule itself would allow, so that only
  // the refusal of a downgrade keeps the client away from it.
  TestServer loopback_target;
  loopback_target.route("/app", Route{.body = kImage});
  plain.route("/app", Route{.body = kImage});
  plain.route("/moved", Route{.status = 302, .location = "/app"});
  secure.route("/downgrade", Route{.status = 301, .location = loopback_target.url("/app")});
  secure.route("/to-insecure", Route{.status = 307, .location = "http://example.invalid/app"});
  // Plain http to a loopback address that the transport rule does not name:
  // reachable, so only the rule keeps the client away.
  plain.route("/to-unnamed-loopback",
              Route{.status = 302,
                    .location = "http://127.1:" + std::to_string(loopback_target.port()) + "/app"});

  Announcement followed;
  followed.url = plain.url("/moved");
  EXPECT_EQ(offer(followed).exit_status, 0);
  EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));

  const std::string unnamed_loopback =
      "http://127.1:" + std::to_string(loopback_target.port()) + "/app";
  const std::pair<std::string, std::string> refusals[] = {
      {secure.url("/downgrade"),
       "redirect from https to http refused: " + loopback_target.url("/app")},
      {secure.url("/to-insecure"), "redirect refused: http://example.invalid/app"},
      {plain.url("/to-unnamed-loopback"), "redirect refused: " + unnamed_loopback},
  };
  for (const auto& [url, cause] : refusals) {
    SCOPED_TRACE(url);
    renew();
    Announcement downgraded;
    downgraded.url = url;
    const auto refused = offer(downgraded);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "[OTA UPDATER] Background download failed: Failed to send update download "
              "request\n  cause: " +
                  cause + "\n");
    expect_untouched();
  }
  EXPECT_EQ(loopback_target.requests_served(), 0);
}

// Interim responses come before the real one and are not the answer.
// A head of 9 KB (one long header, as servers send a cookie or a policy)
// and one of nearly 64 KiB are read; a longer one fails with the request.
TEST_F(EndToEnd, TakesResponseHeadsUpTo64KiB) {
  TestServer plain;
  TestServer secure(TestCertificates::get().localhost);
  for (TestServer* server : {&plain, &secure}) {
    server->route("/nine",
                  Route{.body = kImage, .headers = {"Set-Cookie: a=" + std::string(9000, 'x')}});
    server->route("/sixty", Route{.body = kImage,
                                  .headers = {"X-A: " + std::string(30000, 'a'),
                                              "X-B: " + std::string(30000, 'b')}});
    for (const std::string path : {"/nine", "/sixty"}) {
      SCOPED_TRACE(server->url(path));
      renew();
      Announcement announcement;
      announcement.url = server->url(path);
      const auto result = offer(announcement);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
    }
  }
}

// Names are checked as browsers and curl check them: a wildcard stands for
// one whole label, never for part of one. The name resolves through a hosts
// file of the test's own, in a mount namespace of the probe's own.
TEST_F(EndToEnd, ChecksCertificateNamesWithoutPartialWildcards) {
  if (const std::string why = corvantis_test::why_no_namespace("--mount"); !why.empty()) {
    GTEST_SKIP() << "a hosts file of the test's own: " << why;
  }
  TestServer wildcard(TestCertificates::get().wildcard);
  TestServer partial(TestCertificates::get().partial_wildcard);
  struct Case {
    TestServer* server;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {&wildcard, "", 0},
      {&partial,
       "[OTA UPDATER] Background download failed: Failed to send update download request\n"
       "  cause: certificate verify failed: hostname mismatch (trusted certificates: " +
           self_update_test::trusted_certificates(TestCertificates::get().ca_certificate) + ")\n",
       1},
  };
  for (const Case& c : cases) {
    renew();
    std::ofstream(directory_ / "hosts") << "127.0.0.1 localhost updates.corvantis.test\n";
    c.server->route("/app", Route{.body = kImage});
    Announcement announcement;
    announcement.url = fmt::format("https://updates.corvantis.test:{}/app", c.server->port());
    SCOPED_TRACE(announcement.url);
    announce(announcement);
    corvantis_test::ProcessOptions options;
    options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
    const auto result = corvantis_test::run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
         (directory_ / "hosts").string(), probe_.string(),
         (directory_ / "announcement.json").string()},
        options);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// no_proxy names networks in CIDR form, as curl reads it: in a network
// namespace of the probe's own, where 10.99.0.1 is a local address, a host of
// 10.99.0.0/24 goes direct while https_proxy names a proxy that refuses
// every connection; without the entry the same request goes to that proxy,
// and the cause names it.
TEST_F(EndToEnd, GoesDirectToANetworkThatNoProxyNames) {
  const std::string set_up = "ip link set lo up && ip addr add 10.99.0.1/24 dev lo";
  if (const std::string why = corvantis_test::why_no_namespace("--net"); !why.empty()) {
    GTEST_SKIP() << "a network namespace of the test's own: " << why;
  }
  if (!fs::exists("/usr/sbin/ip")) {
    GTEST_SKIP() << "a network namespace of the test's own needs ip (iproute2)";
  }
  if (const auto tried =
          corvantis_test::run_process({"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                                       "PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + set_up});
      tried.exit_status != 0) {
    GTEST_SKIP() << "cannot make a network namespace here: " << tried.err;
  }
  Announcement announcement;
  announcement.url = "https://10.99.0.1:1/app";  // nothing listens there
  struct Case {
    std::string no_proxy;
    std::string cause;
  };
  const Case cases[] = {
      {"updates.example, 10.99.0.0/24", "Connection refused"},
      {"updates.example, 10.99.1.0/24", "proxy 10.99.0.1:2: Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy);
    renew();
    announce(announcement);
    corvantis_test::ProcessOptions options;
    options.environment = {"https_proxy=http://10.99.0.1:2", "no_proxy=" + c.no_proxy};
    const auto result = corvantis_test::run_process(
        {"/usr/bin/unshare", "--net", "/bin/sh", "-c",
         "PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + set_up + " && exec \"$@\"", "sh", probe_.string(),
         (directory_ / "announcement.json").string()},
        options);
    EXPECT_EQ(result.err,
              "[OTA UPDATER] Background download failed: Failed to send update download request\n"
              "  cause: " +
                  c.cause + "\n");
    EXPECT_EQ(result.exit_status, 1);
    expect_untouched();
  }
}

// A password in the URL never appears in a line, is sent as Basic
// authorisation over https, to the URL's own host only, and never over
// plain http.
TEST_F(EndToEnd, SendsCredentialsOnlyToTheirOwnHostAndNeverShowsThem) {
  TestServer secure(TestCertificates::get().localhost);
  TestServer other(TestCertificates::get().localhost);
  secure.route("/app", Route{.body = kImage});
  secure.route("/moved", Route{.status = 302, .location = "/app"});
  secure.route("/away", Route{.status = 302,
                              .location = fmt::format("https://127.0.0.1:{}/app", other.port())});
  // The same host name on another port is another origin.
  secure.route(
      "/other-port",
      Route{.status = 302, .location = fmt::format("https://localhost:{}/app", other.port())});
  // A Location's own credentials are never sent, to its host or to ours.
  secure.route("/planted-elsewhere",
               Route{.status = 302,
                     .location = fmt::format("https://evil:pw@localhost:{}/app", other.port())});
  secure.route("/planted-here",
               Route{.status = 302,
                     .location = fmt::format("https://evil:pw@LocalHost:{}/app", secure.port())});
  other.route("/app", Route{.body = kImage});
  const std::string sent = "Basic dXNlcjpzM2NyZXQ=";  // user:s3cret
  struct Case {
    std::string path;
    std::vector<std::optional<std::string>> at_secure;
    std::vector<std::optional<std::string>> at_other;
  };
  const Case cases[] = {
      {"/app", {sent}, {}},
      {"/moved", {sent, sent}, {}},
      {"/away", {sent}, {std::nullopt}},
      {"/other-port", {sent}, {std::nullopt}},
      {"/planted-elsewhere", {sent}, {std::nullopt}},
      {"/planted-here", {sent, sent}, {}},
  };
  const auto authorizations = [](TestServer& server) {
    std::vector<std::optional<std::string>> seen;
    for (const auto& request : server.requests_seen()) {
      seen.push_back(request.authorization);
    }
    return seen;
  };
  std::size_t secure_before = 0;
  std::size_t other_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    renew();
    Announcement announcement;
    announcement.url = fmt::format("https://user:s3cret@localhost:{}{}", secure.port(), c.path);
    const auto result = offer(announcement);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(
        result.out.find(fmt::format("[OTA UPDATER] Securely downloading update binary v0.2.0 from "
                                    "https://user:***@localhost:{}{}\n",
                                    secure.port(), c.path)),
        std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
    const auto at_secure = authorizations(secure);
    const auto at_other = authorizations(other);
    EXPECT_EQ(std::vector(at_secure.begin() + static_cast<long>(secure_before), at_secure.end()),
              c.at_secure);
    EXPECT_EQ(std::vector(at_other.begin() + static_cast<long>(other_before), at_other.end()),
              c.at_other);
    secure_before = at_secure.size();
    other_before = at_other.size();
  }

  // Plain http carries no credentials: refused, and shown without them.
  renew();
  TestServer plain;
  Announcement announcement;
  announcement.url = fmt::format("http://user:s3cret@127.0.0.1:{}/app", plain.port());
  const auto result = offer(announcement);
  EXPECT_EQ(result.err,
            fmt::format("[OTA UPDATER] Background download failed: Insecure download URL "
                        "rejected. OTA updates must be downloaded over HTTPS: "
                        "http://user:***@127.0.0.1:{}/app\n",
                        plain.port()));
  EXPECT_EQ(plain.requests_served(), 0);
  expect_untouched();
}

// https_proxy is honoured as curl honours it: a CONNECT to the origin, its
// credentials to the proxy alone, TLS with the origin inside the tunnel.
// Credentials from the netrc file reach the server's Authorization header
// with no password on the command line: a machine entry for the image's
// host, and the default entry for the announcement's own host only, never
// for the image that an announcement names. A netrc file that others may
// read stops only a request that would take a login from it.
TEST_F(EndToEnd, TakesCredentialsFromTheNetrcFile) {
  TestServer secure(TestCertificates::get().localhost);
  secure.route("/app", Route{.body = kImage});
  const fs::path folder = self_update_test::make_scratch_folder("corvantis-netrc");
  const fs::path netrc = folder / "netrc";
  const auto write_netrc = [&](const std::string& text, fs::perms mode) {
    std::ofstream(netrc, std::ios::binary) << text;
    fs::permissions(netrc, mode);
  };
  const auto authorizations = [&secure] {
    std::vector<std::optional<std::string>> seen;
    for (const auto& request : secure.requests_seen()) {
      seen.push_back(request.authorization);
    }
    return seen;
  };
  const std::string sent = "Basic dXNlcjpzM2NyZXQ=";  // user:s3cret
  corvantis_test::ProcessOptions options;
  options.environment.push_back("NETRC=" + netrc.string());
  Announcement announcement;
  announcement.url = fmt::format("https://localhost:{}/app", secure.port());

  write_netrc("machine localhost\n  login user\n  password \"s3cret\"\n",
              fs::perms::owner_read | fs::perms::owner_write);
  announce(announcement);
  const auto by_machine = run_probe(probe_, options);
  EXPECT_EQ(by_machine.exit_status, 0) << by_machine.err;
  EXPECT_EQ(authorizations(), (std::vector<std::optional<std::string>>{sent}));

  // The announcement from the server itself: the default entry serves it,
  // and not the image it names, on the same host as it is.
  renew();
  write_netrc("default login user password s3cret\n",
              fs::perms::owner_read | fs::perms::owner_write);
  secure.route("/latest.json", Route{.body = announcement.json()});
  options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
  const auto by_default = corvantis_test::run_process(
      {probe_.string(), fmt::format("https://localhost:{}/latest.json", secure.port())}, options);
  EXPECT_EQ(by_default.exit_status, 0) << by_default.err;
  EXPECT_EQ(authorizations(), (std::vector<std::optional<std::string>>{sent, sent, std::nullopt}));
  EXPECT_EQ((by_machine.out + by_machine.err + by_default.out + by_default.err).find("s3cret"),
            std::string::npos);

  // A file that others may read speaks for no host: the download whose
  // host it has an entry for stops before its request, saying why.
  renew();
  write_netrc("machine localhost login user password s3cret\n", fs::perms(0644));
  announce(announcement);
  const auto shared = run_probe(probe_, options);
  EXPECT_EQ(shared.err, "[OTA UPDATER] Background download failed: The netrc file " +
                            netrc.string() +
                            " may be used by its group or by others, so its login for localhost "
                            "is not used; make it the owner's alone with chmod 600\n");
  EXPECT_EQ(shared.exit_status, 1);
  EXPECT_EQ(secure.requests_seen().size(), 3U);
  expect_untouched();

  // Another host's entry in it stops nothing: the update goes on without
  // it, and sends no credentials.
  write_netrc("machine elsewhere.example login user password s3cret\n", fs::perms(0644));
  announce(announcement);
  const auto unrelated = run_probe(probe_, options);
  EXPECT_EQ(unrelated.exit_status, 0) << unrelated.err;
  EXPECT_EQ(authorizations().back(), std::nullopt);
  fs::remove_all(folder);
}

TEST_F(EndToEnd, GoesThroughTheProxyThatHttpsProxyNames) {
  TestServer origin(TestCertificates::get().wildcard);
  origin.route("/app", Route{.body = kImage});
  self_update_test::TestProxy proxy;
  self_update_test::TestProxy refusing("407 Proxy Authentication Required");
  const std::string origin_authority = fmt::format("updates.corvantis.test:{}", origin.port());
  Announcement announcement;
  announcement.url = "https://" + origin_authority + "/app";
  const auto through = [&](const self_update_test::TestProxy& by) {
    announce(announcement);
    corvantis_test::ProcessOptions options;
    options.environment.push_back(
        fmt::format("https_proxy=http://agent:pr0xy@127.0.0.1:{}", by.port()));
    return run_probe(probe_, options);
  };

  const auto result = through(proxy);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  const auto connects = proxy.connects_seen();
  ASSERT_EQ(connects.size(), 1U);
  EXPECT_EQ(connects[0].request_line, "CONNECT " + origin_authority + " HTTP/1.1");
  EXPECT_EQ(connects[0].proxy_authorization, "Basic YWdlbnQ6cHIweHk=");  // agent:pr0xy
  ASSERT_EQ(origin.requests_seen().size(), 1U);
  EXPECT_EQ(origin.requests_seen()[0].server_name, "updates.corvantis.test");
  EXPECT_EQ(origin.requests_seen()[0].authorization, std::nullopt);
  EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));

  renew();
  const auto refused = through(refusing);
  EXPECT_EQ(refused.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n"
            "  cause: proxy refused the tunnel: 407 Proxy Authentication Required\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ((refused.out + refused.err).find("pr0xy"), std::string::npos);
  expect_untouched();

  // A proxy that cannot be reached is named in the cause, without its
  // password. As with curl, an empty variable counts as unset, all_proxy
  // serves when no https_proxy is set, and a scheme that the client does
  // not speak is refused by name.
  struct Case {
    std::vector<std::string> environment;
    std::string cause;
  };
  const std::string dead = "http://agent:s3cret@127.0.0.1:1";
  const Case cases[] = {
      {{"https_proxy=" + dead}, "proxy 127.0.0.1:1: Connection refused"},
      {{"https_proxy=", "HTTPS_PROXY=" + dead}, "proxy 127.0.0.1:1: Connection refused"},
      {{"https_proxy=", "all_proxy=" + dead}, "proxy 127.0.0.1:1: Connection refused"},
      {{"ALL_PROXY=socks5://agent:s3cret@127.0.0.1:1"},
       "unsupported proxy URL (only http:// proxies are): socks5://agent:***@127.0.0.1:1"},
  };
  const std::size_t origin_requests = origin.requests_seen().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.back());
    renew();
    announce(announcement);
    corvantis_test::ProcessOptions options;
    options.environment = c.environment;
    const auto failed = run_probe(probe_, options);
    EXPECT_EQ(failed.err,
              "[OTA UPDATER] Background download failed: Failed to send update download request\n"
              "  cause: " +
                  c.cause + "\n");
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ((failed.out + failed.err).find("s3cret"), std::string::npos);
    expect_untouched();
  }
  EXPECT_EQ(origin.requests_seen().size(), origin_requests);
}

// A name server that never answers: the request's time-out still ends the
// download, the look-up is abandoned, and the probe exits long before the
// resolver would give up (30 s here).
TEST_F(EndToEnd, ASilentNameServerCannotOutlastTheTimeOut) {
  if (const std::string why = corvantis_test::why_no_namespace("--mount"); !why.empty()) {
    GTEST_SKIP() << "a resolver configuration of the test's own: " << why;
  }
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(0x7F530001U);  // 127.83.0.1, never answering
  if (::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(silent);
    GTEST_SKIP() << "cannot listen on 127.83.0.1:53: " << std::strerror(errno);
  }
  std::ofstream(directory_ / "resolv.conf")
      << "nameserver 127.83.0.1\noptions timeout:30 attempts:1\n";
  std::ofstream(directory_ / "hosts") << "127.0.0.1 localhost\n";
  Announcement announcement;
  announcement.url = "https://silent.corvantis.test/app";
  announce(announcement);
  corvantis_test::ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  options.environment.push_back("SSL_CERT_FILE=" + TestCertificates::get().ca_certificate);
  const std::string mount_both =
      "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/hosts && shift && "
      "exec \"$@\"";
  const auto result = corvantis_test::run_process(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount_both, (directory_ / "resolv.conf").string(),
       (directory_ / "hosts").string(), probe_.string(),
       (directory_ / "announcement.json").string(), "--timeout-ms", "1000"},
      options);
  ::close(silent);
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n"
            "  cause: the request time-out of 1 s ran out\n"
            "  cause: The socket was closed due to a timeout\n");
  EXPECT_EQ(result.exit_status, 1);
  fs::remove(directory_ / "resolv.conf");
  fs::remove(directory_ / "hosts");
  expect_untouched();
}

// Renamed while it ran: the probe says so, rather than blaming another
// update, and installs nothing at either name.
TEST_F(EndToEnd, SaysSoWhenItsExecutableWasRenamedWhileItRan) {
  TestServer plain;
  std::promise<void> gate;
  plain.route("/app", Route{.body = kImage, .release = gate.get_future().share()});
  Announcement announcement;
  announcement.url = plain.url("/app");
  announce(announcement);
  const fs::path renamed = directory_ / "renamed-probe";
  auto running = std::async(std::launch::async,
                            [&] { return run_probe(probe_, corvantis_test::ProcessOptions{}); });
  // Renamed once the request arrived, when the probe has long since looked
  // up its own executable.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (plain.requests_seen().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::rename(probe_, renamed);
  gate.set_value();
  const auto result = running.get();
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Binary swap skipped: the executable was "
            "deleted or renamed while running\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(digest_of(renamed), original_);
  EXPECT_EQ(entries(), (std::vector<std::string>{"announcement.json", "renamed-probe"}));
}

TEST_F(EndToEnd, SkipsInterimResponses) {
  TestServer plain;
  TestServer secure(TestCertificates::get().localhost);
  const Route hinted{.body = kImage,
                     .interim = {"100 Continue", "102 Processing",
                                 "103 Early Hints\r\nLink: </style.css>; rel=preload"}};
  plain.route("/app", hinted);
  secure.route("/app", hinted);
  for (TestServer* server : {&plain, &secure}) {
    SCOPED_TRACE(server->url("/app"));
    renew();
    Announcement announcement;
    announcement.url = server->url("/app");
    const auto result = offer(announcement);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
  }
}

// Server Name Indication only for names; the Host header carries the host
// decoded.
TEST_F(EndToEnd, NamesTheServerAsTheStandardsSay) {
  TestServer secure(TestCertificates::get().localhost);
  secure.route("/app", Route{.body = kImage});
  const std::string port = std::to_string(secure.port());
  struct Case {
    std::string url;
    std::optional<std::string> server_name;
    std::string host;
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + port + "/app", std::nullopt, "127.0.0.1:" + port},
      {"https://localhost:" + port + "/app", "localhost", "localhost:" + port},
      {"https://%6cocalhost:" + port + "/app", "localhost", "localhost:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    renew();
    Announcement announcement;
    announcement.url = c.url;
    const auto result = offer(announcement);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<self_update_test::SeenRequest> seen = secure.requests_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().server_name, c.server_name);
    EXPECT_EQ(seen.back().host, c.host);
  }
}

// Redirects stop after ten: the eleventh answer is not followed.
TEST_F(EndToEnd, ARedirectLoopEndsAfterElevenRequests) {
  TestServer plain;
  plain.route("/loop", Route{.status = 302, .location = "/loop"});
  Announcement looping;
  looping.url = plain.url("/loop");
  const auto result = offer(looping);
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n"
            "  cause: too many redirects\n");
  EXPECT_EQ(plain.requests_served(), 11);
  expect_untouched();
}

TEST_F(EndToEnd, EachFailureLeavesTheProgramUntouched) {
  TestServer plain;
  TestServer untrusted(TestCertificates::get().self_signed);
  TestServer wrong_host(TestCertificates::get().other_host);
  TestServer expired(TestCertificates::get().expired);
  plain.route("/app", Route{.body = kImage});
  plain.route("/announced-too-big", Route{.announced_length = MAX_UPDATE_BYTES + 1});
  plain.route("/cut", Route{.body = kImage, .cut_after = 10});
  plain.route("/stall", Route{.body = kImage, .cut_after = 10, .stall_at_cut = true});
  plain.route("/silent", Route{.stall_before_head = true});
  plain.route("/no-location", Route{.status = 302, .body = kImage});
  plain.route("/choices", Route{.status = 300, .body = kImage});
  plain.route("/not-modified", Route{.status = 304});
  plain.route("/switching", Route{.status = 101});
  plain.route("/announced-at-cap", Route{.announced_length = MAX_UPDATE_BYTES, .cut_after = 0});
  plain.route("/huge-head",
              Route{.body = kImage, .headers = {"X-Padding: " + std::string(64 << 10, 'x')}});
  untrusted.route("/app", Route{.body = kImage});
  wrong_host.route("/app", Route{.body = kImage});
  expired.route("/app", Route{.body = kImage});

  const std::string digest = *self_update::image_sha256_hex(kImage);
  const std::string download_failed = "[OTA UPDATER] Background download failed: ";
  struct Case {
    std::string name;
    Announcement announcement;
    std::string error;
    std::string causes = {};  // the probe's cause lines after the failure line
    std::vector<std::string> extra = {};
  };
  auto with = [&](const std::function<void(Announcement&)>& change) {
    Announcement a;
    a.url = plain.url("/app");
    change(a);
    return a;
  };
  // OpenSSL's reason, and where the trusted certificates came from.
  const auto certificate_refused = [](const std::string& reason) {
    return "  cause: certificate verify failed: " + reason + " (trusted certificates: " +
           self_update_test::trusted_certificates(TestCertificates::get().ca_certificate) + ")\n";
  };
  const std::string rejected =
      "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and "
      "discarded. Possible supply-chain tampering detected.";
  const std::vector<Case> cases = {
      {"not found", with([&](Announcement& a) { a.url = plain.url("/missing"); }),
       "Update server returned HTTP error: 404 Not Found"},
      {"head over 64 KiB", with([&](Announcement& a) { a.url = plain.url("/huge-head"); }),
       "Failed to send update download request", "  cause: header limit exceeded\n"},
      {"port out of range", with([&](Announcement& a) { a.url = "http://127.0.0.1:65536/app"; }),
       "Failed to send update download request", "  cause: invalid port in URL: 65536\n"},
      {"insecure", with([&](Announcement& a) { a.url = "http://example.invalid/app"; }),
       "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "http://example.invalid/app"},
      {"announced too big", with([&](Announcement& a) { a.url = plain.url("/announced-too-big"); }),
       "Update payload exceeds maximum allowed limit (150 MB)"},
      // Exactly the limit passes the stated-length check; the body then
      // ends early.
      {"announced at the limit",
       with([&](Announcement& a) { a.url = plain.url("/announced-at-cap"); }),
       "Error reading response chunk", "  cause: partial message\n"},
      {"redirect without a Location",
       with([&](Announcement& a) { a.url = plain.url("/no-location"); }),
       "Update server returned HTTP error: 302 Found"},
      {"multiple choices", with([&](Announcement& a) { a.url = plain.url("/choices"); }),
       "Update server returned HTTP error: 300 Multiple Choices"},
      {"not modified", with([&](Announcement& a) { a.url = plain.url("/not-modified"); }),
       "Update server returned HTTP error: 304 Not Modified"},
      {"switching protocols", with([&](Announcement& a) { a.url = plain.url("/switching"); }),
       "Update server returned HTTP error: 101 Switching Protocols"},
      {"cut mid-body", with([&](Announcement& a) { a.url = plain.url("/cut"); }),
       "Error reading response chunk", "  cause: partial message\n"},
      {"stalled mid-body",
       with([&](Announcement& a) { a.url = plain.url("/stall"); }),
       "Error reading response chunk",
       "  cause: the request time-out of 1 s ran out\n"
       "  cause: The socket was closed due to a timeout\n",
       {"--timeout-ms", "1000"}},
      {"no response head",
       with([&](Announcement& a) { a.url = plain.url("/silent"); }),
       "Failed to send update download request",
       "  cause: the request time-out of 1 s ran out\n"
       "  cause: The socket was closed due to a timeout\n",
       {"--timeout-ms", "1000"}},
      {"untrusted certificate", with([&](Announcement& a) { a.url = untrusted.url("/app"); }),
       "Failed to send update download request", certificate_refused("self-signed certificate")},
      {"wrong host name", with([&](Announcement& a) { a.url = wrong_host.url("/app"); }),
       "Failed to send update download request", certificate_refused("hostname mismatch")},
      {"expired certificate", with([&](Announcement& a) { a.url = expired.url("/app"); }),
       "Failed to send update download request", certificate_refused("certificate has expired")},
      {"digest mismatch", with([&](Announcement& a) { a.sha256 = std::string(64, 'a'); }),
       "Cryptographic integrity mismatch! Expected SHA-256: " + std::string(64, 'a') +
           ", Computed: " + digest},
      {"signature absent", with([&](Announcement& a) { a.signature_hex.reset(); }),
       "[OTA SECURITY] CRITICAL: Update v0.2.0 rejected \u2014 Ed25519 signature absent. All OTA "
       "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded."},
      {"signature empty", with([&](Announcement& a) { a.signature_hex = ""; }), rejected,
       "  cause: checked against the key this program trusts: " +
           std::string(self_update_test::kTestPublicKey) +
           "\n  cause: Invalid Ed25519 signature length (must be 64 bytes)\n"},
      {"signature of something else", with([&](Announcement& a) { a.signature_hex = sign("x"); }),
       rejected,
       "  cause: checked against the key this program trusts: " +
           std::string(self_update_test::kTestPublicKey) +
           "\n  cause: Ed25519 cryptographic signature mismatch: verification equation failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    // Well below the 30 s a stalling server waits, so that only the probe's
    // own time-out can end the stalled cases in time.
    const auto result = offer(c.announcement, c.extra, std::chrono::seconds(15));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, download_failed + c.error + "\n" + c.causes);
    EXPECT_EQ(result.out.rfind(announced(c.announcement), 0), 0U) << result.out;
    expect_untouched();
  }
}

TEST_F(EndToEnd, TheSpacedDigestPassesTheDownloadButNeverTheSwap) {
  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  Announcement announcement;
  announcement.url = plain.url("/app");
  announcement.sha256 = " " + *self_update::image_sha256_hex(kImage) + " ";
  announcement.signature_hex = sign(announcement.sha256);
  const auto result = offer(announcement);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Binary swap aborted: SHA-256 "
            "digest mismatch. Expected: " +
                announcement.sha256 + ", Got: " + *self_update::image_sha256_hex(kImage) + "\n");
  expect_untouched();
}

// An image of many reads, each digested while the next one arrives, must
// come out with the digest of the whole, whatever the framing.
TEST_F(EndToEnd, AnImageOfManyChunksIsDigestedWhole) {
  TestServer plain;
  constexpr std::uint64_t kSize = (std::uint64_t{5} << 20U) + 7;
  plain.route("/sized", Route{.generated_size = kSize});
  plain.route("/chunked", Route{.generated_size = kSize, .framing = Framing::kChunked});
  const std::string digest = *self_update::image_sha256_hex(std::string(kSize, 'x'));
  for (const std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    renew();
    Announcement announcement;
    announcement.url = plain.url(path);
    announcement.sha256 = digest;
    announcement.signature_hex = sign(digest);
    const auto result = offer(announcement);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(digest_of(probe_), digest);
  }
}

TEST_F(EndToEnd, AnUpperCaseDigestIsSignedAsWritten) {
  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  Announcement announcement;
  announcement.url = plain.url("/app");
  for (char& c : announcement.sha256) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  announcement.signature_hex = sign(announcement.sha256);
  EXPECT_EQ(offer(announcement).exit_status, 0);
  EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
}

TEST_F(EndToEnd, StreamingCapAcceptsExactlyTheLimit) {
  TestServer plain;
  plain.route("/at-cap", Route{.generated_size = MAX_UPDATE_BYTES, .framing = Framing::kChunked});
  plain.route("/over-cap",
              Route{.generated_size = MAX_UPDATE_BYTES + 1, .framing = Framing::kChunked});
  Announcement over;
  over.url = plain.url("/over-cap");
  EXPECT_EQ(offer(over).err,
            "[OTA UPDATER] Background download failed: Update binary download exceeded 150 MB "
            "safety threshold. Download aborted.\n");
  expect_untouched();

  Announcement at;
  at.url = plain.url("/at-cap");
  const auto accepted = offer(at);
  // Past the cap check, the body fails only on its digest.
  EXPECT_EQ(accepted.err.rfind("[OTA UPDATER] Background download failed: Cryptographic integrity "
                               "mismatch!",
                               0),
            0U)
      << accepted.err;
  expect_untouched();
}

TEST_F(EndToEnd, OffersThatAreNotNewerStartNothing) {
  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  Announcement same;
  same.version = "v0.1.0";
  same.url = plain.url("/app");
  const auto result = offer(same);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(plain.requests_served(), 0);
  expect_untouched();
}

// Faults a user would meet. Each states what survives on disk.
TEST_F(EndToEnd, BytesBeyondTheAnnouncedLengthAreIgnored) {
  TestServer plain;
  plain.route("/app",
              Route{.body = kImage + "TRAILING GARBAGE", .announced_length = kImage.size()});
  Announcement announcement;
  announcement.url = plain.url("/app");
  const auto result = offer(announcement);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  // Exactly the announced bytes were installed.
  EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
}

// Unmounts `mount_point` and returns umount's status. The kernel may let go
// of an ended program's files a moment after its parent saw it end (a busy
// machine showed "target is busy"), so a busy mount is tried again for up to
// two seconds.
int unmount(const fs::path& mount_point) {
  const std::string command = fmt::format("umount '{}' 2>/dev/null", mount_point.string());
  int status = std::system(command.c_str());
  for (int attempt = 0; status != 0 && attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = std::system(command.c_str());
  }
  return status;
}

TEST_F(EndToEnd, AFullDiskLeavesNoStagingFileAndTheProgramInPlace) {
  // A folder with room for the program and little more.
  const fs::path small = directory_ / "small";
  const auto room = fs::file_size(probe_) + (std::uintmax_t{256} << 10U);
  if (!mount_with_probe(small, room)) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }

  const std::string image(std::size_t{1} << 20U, 'x');
  TestServer plain;
  // Chunked, the length is known only once the image is in: the swap's own
  // write finds the disk full. With the length stated, the download is not
  // made at all.
  plain.route("/chunked", Route{.body = image, .framing = self_update_test::Framing::kChunked});
  plain.route("/stated", Route{.body = image});
  Announcement announcement = signed_announcement(plain.url("/chunked"), image);
  const auto written = offer_to(small / "corvantis-update-probe", announcement);
  announcement.url = plain.url("/stated");
  const auto stated = offer_to(small / "corvantis-update-probe", announcement);

  struct statvfs space {};
  ASSERT_EQ(::statvfs(small.c_str(), &space), 0);
  const std::vector<std::string> survivors = self_update_test::folder_entries(small);
  const std::string program_digest = digest_of(small / "corvantis-update-probe");
  EXPECT_EQ(unmount(small), 0);

  EXPECT_EQ(written.exit_status, 1);
  EXPECT_EQ(written.err,
            "[OTA UPDATER] Failed to apply binary swap: Failed to write new binary to staging "
            "path\n  cause: No space left on device\n");
  EXPECT_EQ(stated.exit_status, 1);
  EXPECT_EQ(stated.err,
            fmt::format(
                "[OTA UPDATER] Background download failed: Not enough free "
                "space in {} for the new program: it needs {} bytes, {} are "
                "free\n",
                small.string(), image.size(),
                std::uint64_t{::geteuid() == 0 ? space.f_bfree : space.f_bavail} * space.f_frsize));
  EXPECT_EQ(program_digest, original_);
  EXPECT_EQ(survivors, std::vector<std::string>{"corvantis-update-probe"});
}

// The swap removes the old backup only once the new file is written, so that
// a failed write loses nothing: the free-space check does not count the old
// backup's blocks. Here the file system holds the program, its old backup
// and room for the image only once that backup were gone.
TEST_F(EndToEnd, AnOldBackupDoesNotCountAsFreeSpace) {
  const fs::path small = directory_ / "small";
  constexpr std::uintmax_t kBackupBytes = std::uintmax_t{512} << 10U;
  constexpr std::uintmax_t kSpareBytes = std::uintmax_t{256} << 10U;
  const auto room = fs::file_size(probe_) + kBackupBytes + kSpareBytes;
  if (!mount_with_probe(small, room)) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::ofstream(small / "corvantis-update-probe.old") << std::string(kBackupBytes, 'o');
  struct statvfs space {};
  ASSERT_EQ(::statvfs(small.c_str(), &space), 0);
  const std::uint64_t free_bytes =
      std::uint64_t{::geteuid() == 0 ? space.f_bfree : space.f_bavail} * space.f_frsize;
  // More than is free, less than would be with the backup gone.
  const std::string image(free_bytes + kBackupBytes / 2, 'x');
  TestServer plain;
  plain.route("/stated", Route{.body = image});
  const Announcement announcement = signed_announcement(plain.url("/stated"), image);
  const auto result = offer_to(small / "corvantis-update-probe", announcement);
  const std::vector<std::string> survivors = self_update_test::folder_entries(small);
  const std::string program_digest = digest_of(small / "corvantis-update-probe");
  EXPECT_EQ(unmount(small), 0);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, fmt::format("[OTA UPDATER] Background download failed: Not enough free "
                                    "space in {} for the new program: it needs {} bytes, {} are "
                                    "free\n",
                                    small.string(), image.size(), free_bytes));
  EXPECT_EQ(program_digest, original_);
  EXPECT_EQ(survivors,
            (std::vector<std::string>{"corvantis-update-probe", "corvantis-update-probe.old"}));
}

// What a killed swap left (here a whole staged image) is removed before the
// free space is judged, so that it cannot keep every later update out.
TEST_F(EndToEnd, ALeftoverOfAKilledSwapDoesNotKeepLaterUpdatesOut) {
  const fs::path small = directory_ / "small";
  constexpr std::uintmax_t kImageBytes = std::uintmax_t{512} << 10U;
  const auto room = fs::file_size(probe_) + kImageBytes + (kImageBytes / 2);
  if (!mount_with_probe(small, room)) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string image(kImageBytes, 'x');
  std::ofstream(small / ".update_new_4194304.tmp") << image;
  TestServer plain;
  plain.route("/stated", Route{.body = image});
  const Announcement announcement = signed_announcement(plain.url("/stated"), image);
  const auto result = offer_to(small / "corvantis-update-probe", announcement);
  const std::vector<std::string> survivors = self_update_test::folder_entries(small);
  const std::string program_digest = digest_of(small / "corvantis-update-probe");
  EXPECT_EQ(unmount(small), 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(program_digest, *self_update::image_sha256_hex(image));
  EXPECT_EQ(survivors,
            (std::vector<std::string>{"corvantis-update-probe", "corvantis-update-probe.old"}));
}

TEST_F(EndToEnd, AProgramThatCannotBeRenamedStaysInPlace) {
  // Even root cannot rename an immutable file.
  if (std::system(fmt::format("chattr +i '{}' 2>/dev/null", probe_.string()).c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not supported here";
  }
  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  Announcement announcement;
  announcement.url = plain.url("/app");
  const auto result = offer(announcement);
  EXPECT_EQ(std::system(fmt::format("chattr -i '{}'", probe_.string()).c_str()), 0);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Failed to rename currently running "
            "executable to .old\n  cause: Operation not permitted\n");
  expect_untouched();  // the staging file is gone again
}

// Two processes of one program file download the same update at once: one
// installs it, the other finds that very image already in place, says so and
// changes nothing, so the backup keeps the original. Both succeed.
TEST_F(EndToEnd, TwoProcessesOfOneProgramFileInstallOneUpdate) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    renew();
    AnswerGate gate;
    TestServer plain;
    plain.route("/app", Route{.body = kImage, .release = gate.future()});
    Announcement announcement;
    announcement.url = plain.url("/app");
    announce(announcement);
    auto first = std::async(std::launch::async, [&] { return run_probe(probe_, {}); });
    auto second = std::async(std::launch::async, [&] { return run_probe(probe_, {}); });
    gate.open_after(plain, 2);
    const std::vector<corvantis_test::ProcessResult> results = {first.get(), second.get()};

    int installed = 0;
    int found_in_place = 0;
    for (const auto& result : results) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      installed += result.out.ends_with(
          "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
          probe_.string() + "\n");
      found_in_place += result.out.ends_with(
          "[OTA UPDATER] Another update already put this image in place: " + probe_.string() +
          "\n");
    }
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(found_in_place, 1);
    EXPECT_EQ(digest_of(probe_), *self_update::image_sha256_hex(kImage));
    EXPECT_EQ(digest_of(directory_ / "corvantis-update-probe.old"), original_);
    EXPECT_EQ(entries(), (std::vector<std::string>{"announcement.json", "corvantis-update-probe",
                                                   "corvantis-update-probe.old"}));
  }
}

// A directory that other users may write to (sticky, like /tmp): a name
// planted at the staging path by another user is never written through.
// Whoever updates it, the program's owner or root (which could remove the
// name), fails and leaves everything as it was: another user's file is
// never touched.
// A backup name that another user took in a shared directory, which the
// updating user may not remove: the swap stops, names the file and its
// owner, and leaves both files as they were.
TEST_F(EndToEnd, ABackupNamePlantedInASharedDirectoryIsNamedWithItsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "acting as two other users needs root";
  }
  constexpr uid_t kOwner = 61000;    // owns the program and updates it
  constexpr uid_t kPlanter = 61001;  // plants the backup name
  const fs::path shared = make_shared_directory();
  const fs::path program = shared / "corvantis-update-probe";
  fs::copy_file(probe_, program);
  ASSERT_EQ(::chown(program.c_str(), kOwner, kOwner), 0);
  const fs::path planted = shared / "corvantis-update-probe.old";
  std::ofstream(planted) << "planted";
  ASSERT_EQ(::chown(planted.c_str(), kPlanter, kPlanter), 0);

  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  Announcement announcement;
  announcement.url = plain.url("/app");
  announce(announcement);
  corvantis_test::ProcessOptions options;
  options.user = kOwner;
  options.group = kOwner;
  const auto result = run_probe(program, options);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Failed to rename currently running "
            "executable to .old: " +
                planted.string() + " is taken by a file of uid " + std::to_string(kPlanter) +
                "\n  cause: Operation not permitted\n");
  EXPECT_EQ(digest_of(program), original_);
  EXPECT_EQ(self_update_test::read_file(planted), "planted");
  EXPECT_EQ(self_update_test::folder_entries(shared),
            (std::vector<std::string>{"corvantis-update-probe", "corvantis-update-probe.old"}));
}

TEST_F(EndToEnd, AStagingNamePlantedInASharedDirectoryIsNeverWrittenThrough) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "acting as two other users needs root";
  }
  constexpr uid_t kOwner = 61000;    // owns the program
  constexpr uid_t kPlanter = 61001;  // plants names beside it
  const fs::path shared = make_shared_directory();
  const fs::path program = shared / "corvantis-update-probe";
  const fs::path victim = shared / "victim";

  struct Case {
    std::string name;
    bool as_link;
    std::optional<uid_t> updater;  // the probe's user; nullopt: root
  };
  const Case cases[] = {
      {"a link, the owner updating", true, kOwner},
      {"a file, the owner updating", false, kOwner},
      {"a link, root updating", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(shared)) {
      fs::remove(entry.path());
    }
    fs::copy_file(probe_, program);
    ASSERT_EQ(::chown(program.c_str(), kOwner, kOwner), 0);
    std::ofstream(victim) << "precious";
    fs::permissions(victim, fs::perms(0600));
    ASSERT_EQ(::chown(victim.c_str(), kOwner, kOwner), 0);

    AnswerGate gate;
    TestServer plain;
    plain.route("/app", Route{.body = kImage, .release = gate.future()});
    Announcement announcement;
    announcement.url = plain.url("/app");
    announce(announcement);

    fs::path planted;
    corvantis_test::ProcessOptions options;
    options.user = c.updater;
    options.group = c.updater;
    options.on_start = [&](pid_t pid) {
      planted = shared / (".update_new_" + std::to_string(pid) + ".tmp");
      if (c.as_link) {
        fs::create_symlink(victim, planted);
      } else {
        std::ofstream(planted) << "planted";
      }
      EXPECT_EQ(::lchown(planted.c_str(), kPlanter, kPlanter), 0);
      gate.open();
    };
    const auto result = run_probe(program, options);

    EXPECT_EQ(self_update_test::read_file(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
    struct stat status {};
    ASSERT_EQ(::stat(program.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOwner);
    EXPECT_EQ(result.exit_status, 1);
    // The planted file and its owner are named (by number: the planter has
    // no name here).
    EXPECT_EQ(result.err,
              "[OTA UPDATER] Failed to apply binary swap: Failed to write new binary "
              "to staging path: " +
                  planted.string() + " is taken by a file of uid " + std::to_string(kPlanter) +
                  "\n  cause: File exists\n");
    EXPECT_EQ(digest_of(program), original_);
    EXPECT_EQ(
        c.as_link ? fs::read_symlink(planted) : fs::path(self_update_test::read_file(planted)),
        c.as_link ? victim : fs::path("planted"));
    EXPECT_EQ(self_update_test::folder_entries(shared),
              (std::vector<std::string>{planted.filename().string(), "corvantis-update-probe",
                                        "victim"}));
  }
}

TEST(OfferUpdate, OffersEachVersionOnce) {
  self_update_test::RecordedLines lines;
  async_runtime::Runtime runtime(2);
  const auto updater = new_updater("0.1.0", HttpClient::create(std::chrono::seconds(5)),
                                   runtime.executor(), lines.sink());
  UpdateMetadata metadata{.version_available = "0.3.0",
                          .download_url = "http://example.invalid/app",
                          .sha256 = std::string(64, '0')};
  offer_update(updater, metadata);
  offer_update(updater, metadata);
  metadata.version_available = "0.0.9";
  offer_update(updater, metadata);
  runtime.join();
  EXPECT_EQ(
      lines.progress(),
      std::vector<std::string>{
          "[OTA UPDATER] New version available: v0.3.0 (Current: v0.1.0) | Mandatory: false"});
  EXPECT_EQ(lines.failures(),
            std::vector<std::string>{
                "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA "
                "updates must be downloaded over HTTPS: http://example.invalid/app"});
  EXPECT_EQ(updater->attempted_versions, (std::set<std::string>{"0.3.0"}));
}

// Announcement texts are not signed: a line feed in them must not make a
// line of its own (a false success line, say).
TEST(OfferUpdate, ControlCharactersInTheAnnouncementCannotForgeALine) {
  self_update_test::RecordedLines lines;
  async_runtime::Runtime runtime(1);
  const auto updater = new_updater("0.1.0", HttpClient::create(std::chrono::seconds(5)),
                                   runtime.executor(), lines.sink());
  offer_update(updater, UpdateMetadata{.version_available = "9.9\n[OTA UPDATER] Atomic binary swap",
                                       .download_url = "http://example.invalid/\r\x1b[2Kapp"
                                                       "\xc2\x85\xc2\x9b"
                                                       "2J\xe2\x80\xae"
                                                       "exe.txt\xe2\x80\xa8\xe2\x81\xa6\xe2\x81\xa9"
                                                       "\xe2\x80\xa7\xe2\x81\xaa",
                                       .sha256 = std::string(64, '0')});
  runtime.join();
  EXPECT_EQ(lines.progress(),
            std::vector<std::string>{"[OTA UPDATER] New version available: v9.9\\x0a[OTA UPDATER] "
                                     "Atomic binary swap (Current: v0.1.0) | Mandatory: false"});
  // NEL and CSI (C1), the right-to-left override, a line separator and
  // isolates are shown; U+2027 and U+206A, just outside, stay as they are.
  EXPECT_EQ(lines.failures(),
            std::vector<std::string>{
                "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA "
                "updates must be downloaded over HTTPS: http://example.invalid/\\x0d\\x1b[2Kapp"
                "\\x85\\x9b2J\\u{202e}exe.txt\\u{2028}\\u{2066}\\u{2069}\xe2\x80\xa7\xe2\x81\xaa"});
}

// The message of a download that fails and its cause's message.
boost::asio::awaitable<std::pair<std::string, std::string>> download_failure(
    std::shared_ptr<Updater> updater, std::string url) {
  // A named record: g++ 12 destroys a temporary in a co_await operand twice.
  UpdateMetadata metadata{
      .version_available = "0.2.0", .download_url = std::move(url), .sha256 = std::string(64, '0')};
  const UpdateResult<UpdateImage> result =
      co_await download_update(std::move(updater), std::move(metadata));
  if (result.ok()) {
    co_return std::pair<std::string, std::string>("(downloaded)", "");
  }
  const UpdateError* cause = result.error().cause();
  co_return std::pair(result.error().message(), cause ? cause->message() : "(no cause)");
}

// The status of a GET that follows every redirect, as a program that calls
// the client directly might ask.
boost::asio::awaitable<unsigned> get_status(std::shared_ptr<HttpClient> client, std::string url) {
  UpdateResult<ParsedUrl> parsed = parse_url(url);
  if (!parsed) {
    co_return 0U;
  }
  UpdateResult<std::unique_ptr<HttpExchange>> sent =
      co_await client->get(std::move(*parsed), [](std::string_view) { return true; });
  co_return sent ? (*sent)->head().status : 0U;
}

// Over plain http a URL's user and password are never sent, whatever the
// caller's redirect policy allows: directly, and after a redirect from a
// plain URL with credentials to one without.
TEST(HttpClientCalledDirectly, NeverSendsCredentialsOverPlainHttp) {
  TestServer plain;
  plain.route("/app", Route{.body = kImage});
  plain.route("/moved", Route{.status = 302, .location = "/app"});
  async_runtime::Runtime runtime(1);
  const auto client = HttpClient::create(std::chrono::seconds(5));
  for (const std::string path : {"/app", "/moved"}) {
    SCOPED_TRACE(path);
    const std::string url = fmt::format("http://user:s3cret@127.0.0.1:{}{}", plain.port(), path);
    auto status = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                        get_status(client, url), boost::asio::use_future);
    EXPECT_EQ(status.get(), 200U);
  }
  const std::vector<self_update_test::SeenRequest> seen = plain.requests_seen();
  ASSERT_EQ(seen.size(), 3U);
  for (const self_update_test::SeenRequest& request : seen) {
    EXPECT_EQ(request.authorization, std::nullopt);
  }
}

// Failures travel as values with the lower-level error as their cause: the
// network's own words, not an empty text.
TEST(DownloadUpdate, KeepsTheCauseOfEachTransportFailure) {
  TestServer plain;
  plain.route("/stall", Route{.body = kImage, .cut_after = 10, .stall_at_cut = true});
  async_runtime::Runtime runtime(1);
  const auto updater = new_updater("0.1.0", HttpClient::create(std::chrono::milliseconds(300)),
                                   runtime.executor(), {});
  struct Case {
    std::string url;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      // Nothing listens on port 1 of the loopback host.
      {"http://127.0.0.1:1/app", "Failed to send update download request", "Connection refused"},
      {plain.url("/stall"), "Error reading response chunk",
       "the request time-out of 300 ms ran out"},
      {"https://127.0.0.1:1/app", "Failed to send update download request", "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto failure = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                         download_failure(updater, c.url), boost::asio::use_future);
    EXPECT_EQ(failure.get(), std::pair(c.message, c.cause));
  }
}

// Time-outs fire while the pool's other workers are free to run the task:
// every download must end in one orderly failure line, and nothing else may
// be reported.
TEST(OfferUpdate, TimeOutsOnASeveralWorkerPoolEndEachTaskOnce) {
  TestServer plain;
  plain.route("/stall", Route{.body = kImage, .cut_after = 10, .stall_at_cut = true});
  constexpr int kTasks = 24;
  self_update_test::RecordedLines lines;
  async_runtime::Runtime runtime(4);
  std::vector<std::shared_ptr<Updater>> updaters;
  for (int i = 0; i < kTasks; ++i) {
    updaters.push_back(new_updater("0.1.0",
                                   HttpClient::create(std::chrono::milliseconds(20 + i % 5)),
                                   runtime.executor(), lines.sink()));
    offer_update(updaters.back(), UpdateMetadata{.version_available = "0.2.0",
                                                 .download_url = plain.url("/stall"),
                                                 .sha256 = std::string(64, '0')});
  }
  runtime.join();

  // Which of the two a task meets depends on whether its time-out fires
  // before or after the response head.
  const std::set<std::string> orderly = {
      "[OTA UPDATER] Background download failed: Error reading response chunk",
      "[OTA UPDATER] Background download failed: Failed to send update download request"};
  const std::vector<std::string> failures = lines.failures();
  EXPECT_EQ(failures.size(), static_cast<std::size_t>(kTasks));
  for (const std::string& line : failures) {
    EXPECT_TRUE(orderly.contains(line)) << line;
  }
}

const std::string kMissingAnnouncement =
    "corvantis-update-probe: Cannot read the update announcement /nonexistent.json\n"
    "  cause: No such file or directory\n";

// The probe's own statuses are 0, 1 and 2, and its time-out lies between a
// millisecond and a day.
TEST(Probe, TakesATimeOutFromOneMillisecondToADay) {
  for (const std::string accepted : {"1", "86400000", "08", "+7"}) {
    SCOPED_TRACE(accepted);
    const auto result = corvantis_test::run_process(
        {probe_program(), "/nonexistent.json", "--timeout-ms", accepted});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, kMissingAnnouncement);
  }
  for (const std::string rejected :
       {"0", "86400001", "9300000000000", "-5", "abc", "", "0x3e8", "1e3", " 5"}) {
    SCOPED_TRACE(rejected);
    const auto result = corvantis_test::run_process(
        {probe_program(), "/nonexistent.json", "--timeout-ms", rejected});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("corvantis-update-probe: ", 0), 0U) << result.err;
    EXPECT_EQ(result.err.find("Cannot read"), std::string::npos) << result.err;
  }
}

// The probe's help gives each time limit the default that the facility uses.
TEST(Probe, HelpGivesTheFacilitysTimeLimits) {
  const auto result = corvantis_test::run_process({probe_program(), "--help"});
  EXPECT_EQ(result.exit_status, 0);
  const std::pair<std::string, std::chrono::milliseconds> limits[] = {
      {"--timeout-ms", self_update::kDownloadTimeout},
      {"--network-ms", self_update::kUpdateNetworkTime},
      {"--announcement-ms", self_update::kAnnouncementTime}};
  for (const auto& [name, limit] : limits) {
    SCOPED_TRACE(name);
    const std::size_t at = result.out.find("  " + name + " ");
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(fmt::format(", 1 to 86400000 [default: {}]", limit.count())))
        << line;
  }
}

// Whatever the file, at most 1 MiB of it is read.
TEST(Probe, ReportsAnUnreadableAnnouncementWithItsCause) {
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {"/nonexistent.json", kMissingAnnouncement},
      {"/",
       "corvantis-update-probe: Cannot read the update announcement /\n"
       "  cause: Is a directory\n"},
      {"/dev/zero", "corvantis-update-probe: Update announcement /dev/zero is larger than 1 MiB\n"},
      {"/dev/null", "corvantis-update-probe: /dev/null: the announcement is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = corvantis_test::run_process({probe_program(), c.path});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace self_update
