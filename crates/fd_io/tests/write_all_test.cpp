#include "fd_io/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace fd_io {
namespace {

// A pipe whose write end is non-blocking: a write of more than its buffer
// meets EAGAIN until the reader, which starts late, has drained some.
TEST(WriteAll, WaitsForASlowReaderOfANonBlockingPipe) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string bytes(1U << 20U, 'x');
  bytes.back() = '\n';

  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = ::read(ends[0], chunk.data(), chunk.size())) > 0) {
      received.append(chunk.data(), static_cast<std::size_t>(got));
    }
  });
  const std::error_code error = write_all(ends[1], bytes);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);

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
