// Each way a transfer fails, at the updater: a line says why, and the next
// way is taken, each once; what the task returns is the image, whichever
// way brought it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <random>
#include <string>
#include <vector>

#include "async_runtime/runtime.hpp"
#include "recorded_lines.hpp"
#include "self_update/updater.hpp"
#include "test_server.hpp"
#include "verify/digest.hpp"

namespace self_update {
namespace {

using self_update_test::Route;
using self_update_test::TestServer;

const std::string kImage = [] {
  std::mt19937 random(3);
  std::string bytes(std::size_t{1} << 20U, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random() % 8U);
  }
  return bytes;
}();

std::string zstd_of(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

std::string sha256(const std::string& bytes) { return *image_sha256_hex(bytes); }

struct Ended {
  std::string outcome;             // "the image", or the error's message
  std::vector<std::string> lines;  // those of the ways that could not be used
  std::vector<std::string> all_lines;
  std::vector<std::string> paths;  // asked for, in order
};

boost::asio::awaitable<std::string> download(std::shared_ptr<Updater> updater,
                                             UpdateMetadata metadata) {
  const UpdateResult<UpdateImage> result =
      co_await download_update(std::move(updater), std::move(metadata), AnnouncementChecks::kDone);
  co_return result ? std::string(result->bytes() == kImage ? "the image" : "other bytes")
                   : result.error().message();
}

// The image at "/image", after `transfers` (served at their URLs' paths),
// within `network_time` when it is given.
Ended download_with(TestServer& server, std::vector<DownloadWay> transfers,
                    std::optional<std::chrono::milliseconds> network_time = std::nullopt) {
  async_runtime::Runtime runtime(2);
  self_update_test::RecordedLines lines;
  const auto updater = new_updater("0.1.0", HttpClient::create(std::chrono::seconds(10)),
                                   runtime.executor(), lines.sink());
  updater->transfers = std::move(transfers);
  updater->signed_size = kImage.size();
  if (network_time) {
    updater->network_time =
        Updater::NetworkTime{std::chrono::steady_clock::now() + *network_time, *network_time};
  }
  const std::size_t before = server.requests_seen().size();
  auto ended =
      boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                            download(updater, UpdateMetadata{.version_available = "0.2.0",
                                                             .download_url = server.url("/image"),
                                                             .sha256 = sha256(kImage)}),
                            boost::asio::use_future);
  Ended result{.outcome = ended.get(), .lines = {}, .all_lines = lines.progress()};
  for (const std::string& line : result.all_lines) {
    if (line.find("cannot be used") != std::string::npos) {
      result.lines.push_back(line);
    }
  }
  const auto seen = server.requests_seen();
  for (std::size_t index = before; index < seen.size(); ++index) {
    result.paths.push_back(seen[index].path);
  }
  return result;
}

TEST(TransferFallback, EachFailureHandsOverToTheNextWayOnce) {
  TestServer server;
  const std::string good = zstd_of(kImage);
  const std::string other_image = zstd_of(kImage.substr(1) + "x");
  const std::string huge = zstd_of(kImage + kImage);
  server.route("/image", Route{.body = kImage});
  server.route("/good.zst", Route{.body = good});
  server.route("/other.zst", Route{.body = other_image});
  server.route("/huge.zst", Route{.body = huge});
  server.route("/garbage.zst", Route{.body = "not zstd"});
  server.route("/gone.zst", Route{.status = 404});
  const auto way = [&](const std::string& path, const std::string& bytes,
                       DownloadWay::Kind kind = DownloadWay::Kind::kCompressed) {
    return DownloadWay{
        .kind = kind, .url = server.url(path), .size = bytes.size(), .sha256 = sha256(bytes)};
  };
  const std::string compressed = "[OTA UPDATER] The compressed image cannot be used, so the ";
  DownloadWay signed_shorter = way("/good.zst", good);
  signed_shorter.size -= 1;
  DownloadWay plain_http = way("/good.zst", good);
  plain_http.url = "http://updates.example/good.zst";
  struct Case {
    std::string name;
    std::vector<DownloadWay> transfers;
    std::vector<std::string> lines;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"none", {}, {}, {"/image"}},
      {"a compressed image that works", {way("/good.zst", good)}, {}, {"/good.zst"}},
      {"one the server lacks",
       {way("/gone.zst", good)},
       {compressed + "image is downloaded instead: Update server returned HTTP error: 404 Not "
                     "Found"},
       {"/gone.zst", "/image"}},
      {"one longer than signed",
       {signed_shorter},
       {compressed + fmt::format("image is downloaded instead: The server states {} bytes for "
                                 "the compressed image, more than the {} bytes of its signed "
                                 "statement",
                                 good.size(), good.size() - 1)},
       {"/good.zst", "/image"}},
      {"one the transport rule refuses",
       {plain_http},
       {compressed + "image is downloaded instead: Insecure download URL rejected. OTA updates "
                     "must be downloaded over HTTPS: http://updates.example/good.zst"},
       {"/image"}},
      {"one that does not decode",
       {way("/garbage.zst", "not zstd")},
       {compressed + "image is downloaded instead: the compressed image cannot be decoded: zstd "
                     "cannot decode the transfer: Unknown frame descriptor"},
       {"/garbage.zst", "/image"}},
      {"one that rebuilds another image",
       {way("/other.zst", other_image)},
       {compressed +
        "image is downloaded instead: Cryptographic integrity mismatch! Expected "
        "SHA-256: " +
        sha256(kImage) + ", Computed: " + sha256(kImage.substr(1) + "x")},
       {"/other.zst", "/image"}},
      {"one that rebuilds more than the image",
       {way("/huge.zst", huge)},
       {compressed + fmt::format("image is downloaded instead: the compressed image cannot be "
                                 "decoded: the rebuilt image would pass the {} bytes of its "
                                 "signed statement",
                                 kImage.size())},
       {"/huge.zst", "/image"}},
      {"two that fail, in turn",
       {way("/gone.zst", good, DownloadWay::Kind::kPatch), way("/garbage.zst", "not zstd")},
       {"[OTA UPDATER] The patch from v0.1.0 cannot be used, so the compressed image is "
        "downloaded instead: Update server returned HTTP error: 404 Not Found",
        compressed + "image is downloaded instead: the compressed image cannot be decoded: zstd "
                     "cannot decode the transfer: Unknown frame descriptor"},
       {"/gone.zst", "/garbage.zst", "/image"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = download_with(server, c.transfers);
    EXPECT_EQ(ended.outcome, "the image");
    EXPECT_EQ(ended.lines, c.lines);
    EXPECT_EQ(ended.paths, c.paths);
  }
}

// A transfer that spends the network time ends the download: no other way
// could be had in what is left, and none is said to be tried.
TEST(TransferFallback, ATransferThatSpendsTheNetworkTimeEndsTheDownload) {
  TestServer server;
  server.route("/image", Route{.body = kImage});
  server.route("/slow.zst", Route{.stall_before_head = true});
  const std::string good = zstd_of(kImage);
  const Ended ended = download_with(server,
                                    {DownloadWay{.kind = DownloadWay::Kind::kPatch,
                                                 .url = server.url("/slow.zst"),
                                                 .size = good.size(),
                                                 .sha256 = sha256(good)}},
                                    std::chrono::milliseconds(300));
  EXPECT_EQ(ended.outcome, "The patch from v0.1.0 used up the update's network time");
  EXPECT_TRUE(ended.lines.empty());
  for (const std::string& line : ended.all_lines) {
    EXPECT_EQ(line.find("Securely downloading update binary"), std::string::npos) << line;
  }
  EXPECT_EQ(ended.paths, std::vector<std::string>{"/slow.zst"});
}

}  // namespace
}  // namespace self_update
