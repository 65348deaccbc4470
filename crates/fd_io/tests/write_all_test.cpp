#include "fd_io/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

namespace fd_io {
namespace {

// A pipe whose write end is non-blocking: a write of more than its buffer
// meets EAGAIN until the reader, which starts late, has drained some. A
// writer that waited for the wrong event would leave the pipe empty: the
// reader then gives up after a generous bound and says so, instead of the
// test hanging until the suite's time-out.
TEST(WriteAll, WaitsForASlowReaderOfANonBlockingPipe) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string bytes(1U << 20U, 'x');
  bytes.back() = '\n';
  const auto previous = std::signal(SIGPIPE, SIG_IGN);

  auto writing = std::async(std::launch::async, [&] { return write_all(ends[1], bytes); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer meets a full pipe
  std::string received;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < bytes.size() && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{.fd = ends[0], .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 100) <= 0) {
      continue;
    }
    std::array<char, 4096> chunk{};
    const ssize_t got = ::read(ends[0], chunk.data(), chunk.size());
    if (got <= 0) {
      break;
    }
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received.size(), bytes.size()) << "write_all stopped writing into a pipe with room";
  ::close(ends[0]);  // releases a writer that still waits
  const std::error_code error = writing.get();
  ::close(ends[1]);
  std::signal(SIGPIPE, previous);

  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, ReportsTheErrorOfAWriteThatCannotSucceed) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  ::close(ends[0]);
  // Without a reader the write fails with EPIPE instead of ending the test.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write_all(ends[1], "lost\n"), std::errc::broken_pipe);
  std::signal(SIGPIPE, previous);
  ::close(ends[1]);

  EXPECT_EQ(write_all(-1, "x"), std::errc::bad_file_descriptor);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(write_all(full, "x"), std::errc::no_space_on_device);
  ::close(full);
  EXPECT_FALSE(write_all(-1, ""));  // nothing to write, nothing written
}

}  // namespace
}  // namespace fd_io
