// A download that breaks off mid-body, asked for again from the bytes held:
// each answer a server may give to the Range request, and the bounds on
// how often it is asked.
#include <fmt/format.h>
#include <gtest/gtest.h>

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

// Several digest batches of bytes, so that a cut falls inside the body.
const std::string kBody = [] {
  std::mt19937 random(7);
  std::string bytes(std::size_t{3} << 20U, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}();
constexpr std::size_t kCut = 1500000;

// The answer to a Range request: `body` from the byte asked for (and
// `shift` more) on.
Route partial(const std::string& body = kBody, std::int64_t shift = 0) {
  return Route{.body = body, .ranged = true, .range_shift = shift};
}

Route cut(std::vector<std::string> headers = {"ETag: \"v1\""}) {
  return Route{.body = kBody, .headers = std::move(headers), .cut_after = kCut};
}

struct Downloaded {
  std::string outcome;  // "downloaded", or the error's message
  std::vector<std::string> lines;
  std::vector<self_update_test::SeenRequest> requests;
};

boost::asio::awaitable<std::string> download(std::shared_ptr<Updater> updater, std::string url) {
  UpdateMetadata metadata{.version_available = "0.2.0",
                          .download_url = std::move(url),
                          .sha256 = *image_sha256_hex(kBody)};
  const UpdateResult<UpdateImage> result =
      co_await download_update(std::move(updater), std::move(metadata), AnnouncementChecks::kDone);
  co_return result ? std::string(result->bytes() == kBody ? "downloaded" : "other bytes")
                   : result.error().message();
}

// `text` with each number after "after ", "at byte " or "bytes=" as N: where
// a body broke off depends on what the client had read when it did.
std::string numbers_as_n(std::string text) {
  for (const std::string_view before : {"after ", "at byte ", "bytes="}) {
    for (std::size_t at = text.find(before); at != std::string::npos;
         at = text.find(before, at + 1)) {
      const std::size_t digits = at + before.size();
      const std::size_t end = text.find_first_not_of("0123456789", digits);
      if (end != digits) {
        text.replace(digits, end - digits, "N");
      }
    }
  }
  return text;
}

Downloaded download_with(std::vector<Route> answers, int max_resumes = 3) {
  TestServer server;
  server.route_in_turn("/app", std::move(answers));
  async_runtime::Runtime runtime(2);
  self_update_test::RecordedLines lines;
  const auto updater = new_updater("0.1.0", HttpClient::create(std::chrono::seconds(10)),
                                   runtime.executor(), lines.sink());
  updater->max_resumes = max_resumes;
  auto ended =
      boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                            download(updater, server.url("/app")), boost::asio::use_future);
  Downloaded downloaded{.outcome = ended.get()};
  std::vector<std::string> held;  // each resume's bytes held, as its line says
  for (const std::string& line : lines.progress()) {
    if (line.find("broke off") != std::string::npos) {
      const std::size_t after = line.find("after ") + 6;
      held.push_back(line.substr(after, line.find(' ', after) - after));
    }
    if (line.find("broke off") != std::string::npos ||
        line.find("did not continue") != std::string::npos) {
      downloaded.lines.push_back(numbers_as_n(line.substr(0, line.find(" ("))));
    }
  }
  downloaded.requests = server.requests_seen();
  // Each Range asks for what its line said was held.
  std::size_t resumed = 0;
  for (const auto& request : downloaded.requests) {
    if (request.range) {
      EXPECT_LT(resumed, held.size());
      if (resumed < held.size()) {
        EXPECT_EQ(*request.range, "bytes=" + held[resumed++] + "-");
      }
    }
  }
  return downloaded;
}

const std::string kBroke = "[OTA UPDATER] The download of the image broke off after N bytes";
const std::string kOver =
    "[OTA UPDATER] The server did not continue the image at byte N; downloading it again from "
    "the start";

TEST(ResumedDownload, EachAnswerToTheRangeRequest) {
  std::string changed = kBody;
  changed[kCut + 10] ^= 1;
  Route cut_again = partial();
  cut_again.cut_after = 100000;
  struct Case {
    std::string name;
    std::vector<Route> answers;
    std::string outcome;
    std::vector<std::string> lines;
    std::vector<std::optional<std::string>> ranges;  // of each request
  };
  const std::optional<std::string> none;
  const std::string range = "bytes=N-";
  const Case cases[] = {
      {"a 206 from where it broke off", {cut(), partial()}, "downloaded", {kBroke}, {none, range}},
      {"a 200 that ignores the range",
       {cut(), Route{.body = kBody}},
       "downloaded",
       {kBroke, kOver},
       {none, range}},
      {"a 416",
       {cut(), Route{.status = 416}, Route{.body = kBody}},
       "downloaded",
       {kBroke, kOver},
       {none, range, none}},
      {"a 206 from another byte",
       {cut(), partial(kBody, -1), Route{.body = kBody}},
       "downloaded",
       {kBroke, kOver},
       {none, range, none}},
      // Without a validator it resumes all the same, and the digest decides.
      {"changed bytes and no validator",
       {cut({}), partial(changed)},
       "Cryptographic integrity mismatch! Expected SHA-256: " + *image_sha256_hex(kBody) +
           ", Computed: " + *image_sha256_hex(changed),
       {kBroke},
       {none, range}},
      {"three breaks are resumed",
       {cut(), cut_again, cut_again, partial()},
       "downloaded",
       {kBroke, kBroke, kBroke},
       {none, range, range, range}},
      {"a fourth break is not",
       {cut(), cut_again, cut_again, cut_again, partial()},
       "Error reading response chunk",
       {kBroke, kBroke, kBroke},
       {none, range, range, range}},
      {"once started over, it is not again",
       {cut(), Route{.body = kBody, .cut_after = kCut}, Route{.body = kBody}},
       "the download of the image could not be resumed: the server answered 200 ",
       {kBroke, kOver, kBroke},
       {none, range, range}},
      // A 206 that ends before the whole body it states is asked on from
      // there.
      {"a short 206",
       {cut(), Route{.body = kBody, .ranged = true, .range_length = 100000}, partial()},
       "downloaded",
       {kBroke, kBroke},
       {none, range, range}},
      // Only the end of the body was lost: nothing is left to send.
      {"a 416 for a body that was whole",
       {Route{.body = kBody,
              .framing = self_update_test::Framing::kChunked,
              .cut_after = kBody.size()},
        Route{.status = 416, .headers = {fmt::format("Content-Range: bytes */{}", kBody.size())}}},
       "downloaded",
       {kBroke},
       {none, range}},
      {"a server error",
       {cut(), Route{.status = 503}},
       "Update server returned HTTP error: 503 Service Unavailable",
       {kBroke, kOver},
       {none, range, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Downloaded downloaded = download_with(c.answers);
    EXPECT_EQ(downloaded.outcome, c.outcome);
    EXPECT_EQ(downloaded.lines, c.lines);
    std::vector<std::optional<std::string>> ranges;
    for (const auto& request : downloaded.requests) {
      ranges.push_back(request.range ? std::optional(numbers_as_n(*request.range)) : none);
    }
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST(ResumedDownload, IfRangeNamesTheStrongValidatorTheServerGave) {
  struct Case {
    std::vector<std::string> headers;
    std::optional<std::string> if_range;
  };
  const Case cases[] = {
      {{"ETag: \"v1\"", "Last-Modified: Mon, 04 Jan 2027 10:00:00 GMT"}, "\"v1\""},
      // A weak ETag may not be used: the date is.
      {{"ETag: W/\"v1\"", "Last-Modified: Mon, 04 Jan 2027 10:00:00 GMT"},
       "Mon, 04 Jan 2027 10:00:00 GMT"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.if_range.value_or("none"));
    const Downloaded downloaded = download_with({cut(c.headers), partial()});
    EXPECT_EQ(downloaded.outcome, "downloaded");
    ASSERT_EQ(downloaded.requests.size(), 2U);
    EXPECT_EQ(downloaded.requests[1].if_range, c.if_range);
  }
}

// The facility's own path (offer_update, the probe) asks once.
TEST(ResumedDownload, WithoutResumesABreakEndsTheDownload) {
  const Downloaded downloaded = download_with({cut(), partial()}, 0);
  EXPECT_EQ(downloaded.outcome, "Error reading response chunk");
  EXPECT_EQ(downloaded.requests.size(), 1U);
  EXPECT_TRUE(downloaded.lines.empty());
}

}  // namespace
}  // namespace self_update
