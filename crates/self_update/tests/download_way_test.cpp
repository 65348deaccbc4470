// Which ways an update tries to download its image, and in what order.
#include "self_update/download_way.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace self_update {
namespace {

const std::string kRunning(64, 'a');
const std::string kOther(64, 'b');

const std::string kServer = "https://u.example/";

// Where a transfer of `name` is served: under kServer, unless it is a URL.
std::string url_of(const std::string& name) {
  return name.find("://") != std::string::npos ? name : kServer + name;
}

AnnouncedTransfer patch_from(const std::string& base, std::uint64_t size, const std::string& url) {
  return {.encoding = "zstd-patch",
          .from_sha256 = base,
          .url = url_of(url),
          .size = size,
          .sha256 = std::string(64, 'p')};
}
AnnouncedTransfer compressed(std::uint64_t size, const std::string& url) {
  return {.encoding = "zstd", .url = url_of(url), .size = size, .sha256 = std::string(64, 'z')};
}

// The URLs of the ways, in the order they are tried.
std::vector<std::string> tried(std::vector<AnnouncedTransfer> transfers,
                               const std::optional<std::string>& running = kRunning) {
  UpdateMetadata metadata{.version_available = "0.2.0",
                          .download_url = "image",
                          .sha256 = std::string(64, 'i'),
                          .transfers = std::move(transfers)};
  std::vector<std::string> urls;
  for (const DownloadWay& way : download_ways(metadata, 1000, running)) {
    urls.push_back(way.url.starts_with(kServer) ? way.url.substr(kServer.size()) : way.url);
  }
  return urls;
}

TEST(DownloadWays, TheSmallerOfThePatchFromTheRunningFileAndTheCompressedImageThenTheImage) {
  struct Case {
    std::string name;
    std::vector<AnnouncedTransfer> transfers;
    std::optional<std::string> running;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {"none listed", {}, kRunning, {"image"}},
      {"each way",
       {compressed(300, "z"), patch_from(kRunning, 80, "p")},
       kRunning,
       {"p", "z", "image"}},
      {"a patch from another base",
       {patch_from(kOther, 80, "p"), compressed(300, "z")},
       kRunning,
       {"z", "image"}},
      {"a running file that could not be read",
       {patch_from(kRunning, 80, "p")},
       std::nullopt,
       {"image"}},
      {"no compressed image", {patch_from(kRunning, 80, "p")}, kRunning, {"p", "image"}},
      {"the smallest of each",
       {patch_from(kRunning, 90, "p90"), patch_from(kRunning, 70, "p70"), compressed(400, "z4"),
        compressed(300, "z3"), patch_from(kOther, 10, "other")},
       kRunning,
       {"p70", "z3", "image"}},
      // A patch from an old release may weigh more than the compressed image.
      {"a patch larger than the compressed image",
       {patch_from(kRunning, 400, "p"), compressed(300, "z")},
       kRunning,
       {"z", "p", "image"}},
      // A URL that the download would refuse offers nothing.
      {"a transfer the transport rule refuses",
       {patch_from(kRunning, 80, "http://updates.example/p"), compressed(300, "ftp://u.example/z"),
        compressed(350, "https://u.example/z")},
       kRunning,
       {"z", "image"}},
      // What is not smaller than the image would only cost more.
      {"a transfer as large as the image",
       {patch_from(kRunning, 1000, "p"), compressed(999, "z")},
       kRunning,
       {"z", "image"}},
      {"an encoding this program does not know",
       {{.encoding = "brotli", .url = kServer + "b", .size = 10, .sha256 = std::string(64, 'b')}},
       kRunning,
       {"image"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tried(c.transfers, c.running), c.tried);
  }
}

TEST(DownloadWays, EachWayIsNamedForTheOperator) {
  EXPECT_EQ(way_name({.kind = DownloadWay::Kind::kPatch}, "0.1.0"), "patch from v0.1.0");
  EXPECT_EQ(way_name({.kind = DownloadWay::Kind::kCompressed}, "0.1.0"), "compressed image");
  EXPECT_EQ(way_name({.kind = DownloadWay::Kind::kImage}, "0.1.0"), "image");
}

}  // namespace
}  // namespace self_update
