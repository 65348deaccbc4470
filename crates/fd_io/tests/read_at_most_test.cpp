#include "fd_io/read_at_most.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/write_all.hpp"

namespace fd_io {
namespace {

// `size` bytes of a repeating pattern, so that a piece read twice or out of
// order shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at) {
    bytes[at] = static_cast<char>('a' + at % 26);
  }
  return bytes;
}

// A file in memory holding `size` bytes of the pattern, read from its start.
FileDescriptor file_of(std::size_t size) {
  FileDescriptor file(::memfd_create("read_at_most", MFD_CLOEXEC));
  EXPECT_FALSE(write_all(file.get(), pattern(size)));
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  return file;
}

// Around the bound and around the 64 KiB reads it is made of: a source of
// the bound or less comes whole, a larger one stops one byte past it.
TEST(ReadAtMost, ReadsTheWholeSourceOrOneBytePastTheBound) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    std::size_t expected;
  };
  constexpr std::size_t kChunk = std::size_t{64} << 10U;
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  const std::array<Case, 10> cases{{
      {0, 0, 0},
      {1, 0, 1},
      {0, 10, 0},
      {10, 10, 10},
      {11, 10, 11},
      {500, 10, 11},
      {kChunk, kChunk - 1, kChunk},
      {3 * kChunk + 7, 3 * kChunk + 7, 3 * kChunk + 7},
      {3 * kChunk + 7, 2 * kChunk, 2 * kChunk + 1},
      {3 * kChunk + 7, kUnbounded, 3 * kChunk + 7},
  }};
  for (const Case& row : cases) {
    const FileDescriptor file = file_of(row.size);
    std::string bytes = "kept:";
    EXPECT_FALSE(read_at_most(file.get(), row.limit, bytes));
    EXPECT_EQ(bytes, "kept:" + pattern(row.expected))
        << "size " << row.size << ", limit " << row.limit;
  }
}

// A device and a pipe never end: the bound alone stops the read, and a pipe
// whose writer is slow is read until the writer closes it.
TEST(ReadAtMost, EndlessAndSlowSourcesStopAtTheBound) {
  const FileDescriptor zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(zero.get(), 0);
  std::string bytes;
  EXPECT_FALSE(read_at_most(zero.get(), std::size_t{1} << 20U, bytes));
  EXPECT_EQ(bytes, std::string((std::size_t{1} << 20U) + 1, '\0'));

  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const FileDescriptor read_end(ends[0]);
  std::thread writer([write_end = ends[1]] {
    for (int piece = 0; piece < 3; ++piece) {
      EXPECT_FALSE(write_all(write_end, "piece;"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(write_end);
  });
  std::string piped;
  EXPECT_FALSE(read_at_most(read_end.get(), 100, piped));
  writer.join();
  EXPECT_EQ(piped, "piece;piece;piece;");
}

TEST(ReadAtMost, ReportsTheErrorOfAReadThatCannotSucceed) {
  const FileDescriptor directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  std::string bytes;
  EXPECT_EQ(read_at_most(directory.get(), 10, bytes), std::errc::is_a_directory);
  EXPECT_EQ(read_at_most(-1, 10, bytes), std::errc::bad_file_descriptor);
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace fd_io
